// Pre-use hooks: user patterns that block a tool call by its text. Hooks whose application is
// exactly "deny" are searched, unanchored, in list order; the first match blocks. A pattern that
// does not compile blocks nothing and is logged at WARN once per pattern text. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_records.h"

namespace zor_core::agent {

// The block message of the first "deny" hook matching `call_text`, or nullopt.
std::optional<std::string> check_pre_use_hooks(const std::vector<tools::PreUseHook>& hooks,
                                               std::string_view call_text);

}  // namespace zor_core::agent
