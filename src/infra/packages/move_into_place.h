// Moving an unpacked download into its place in the runtime workspace. The old destination is
// kept aside until the new one is in, so a failed move never loses it. Not safe against another
// writer of the same destination at once (package jobs run one at a time).
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace tarn_agent::infra::packages {

// Replaces `destination` wholesale by `source` (one rename, on one file system). Errors:
// "展開結果が見つかりません: <source>" when the source does not exist; "<parent> を作れません: <e>"
// when the destination's parent cannot be made; "<destination> へ移動できません: <e>" when the
// rename fails, with the old destination put back. <e> is the system's text.
zor_core::Result<void, std::string> move_into_place(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);

}  // namespace tarn_agent::infra::packages
