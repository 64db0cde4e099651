// Locating a project's AGENTS.md. Synchronous, stateless, thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarn_agent::infra {

inline constexpr std::string_view kAgentsMdOutsideRoot =
    "AGENTS.md はプロジェクトルート内にある必要があります";

// The project's AGENTS.md: the first of "AGENTS.md", "AGENTS.MD", "agents.md", "Agents.md" whose
// entry exists (not following a link), else <root>/AGENTS.md, returned as it is while it does not
// exist; an existing one is returned canonical, and refused with kAgentsMdOutsideRoot when it
// resolves outside the root. Errors: the root's texts (project_root_dir) and the system's text.
zor_core::Result<std::filesystem::path, std::string> find_agents_md(std::string_view root);

}  // namespace tarn_agent::infra
