// Files shipped in resources/ (icons, sound loops): looked up beside the program
// (<program folder>/resources), then in the source tree of a developer build. Thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace tarn_agent::infra {

// The first regular file `relative` under one of the resource folders; else
// "{relative} is not in the resource folder".
zor_core::Result<std::filesystem::path, std::string> find_resource_file(
    const std::filesystem::path& relative);

}  // namespace tarn_agent::infra
