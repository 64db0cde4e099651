// What a turn is to know about its surroundings before it runs: the conversation's project
// root, its working folder, the path policy, the skills and the AGENTS.md texts, plus three small
// operations on a turn's input (the provisional title, stored messages as chat history, short
// unique MCP tool names). Nothing here reports an error: a failing source means nothing was
// found, and only the AGENTS.md reads log (target tarn_agent::session). Synchronous; each lock
// is held only for one copy, never across a store or file-system call. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/skills.h"
#include "infra/data_paths.h"
#include "infra/settings/settings.h"
#include "ipc/app_handle.h"
#include "llm/types.h"
#include "store/db.h"
#include "store/messages.h"
#include "tools/path_guard.h"

namespace tarn_agent::app {
class GlobalSettings;
}

namespace tarn_agent::session {

class Sessions;

inline constexpr std::string_view kSessionLogTarget = "tarn_agent::session";
inline constexpr std::string_view kUntitled = "(untitled)";
inline constexpr size_t kProvisionalTitleChars = 40;

inline constexpr std::string_view kAgentsMdSkipped =
    "project AGENTS.md skipped: conversation has no project";
inline constexpr std::string_view kAgentsMdPathFailed = "project AGENTS.md path resolution failed";
inline constexpr std::string_view kAgentsMdNotFound = "AGENTS.md context not found";
inline constexpr std::string_view kAgentsMdLoadFailed = "AGENTS.md context load failed";
inline constexpr std::string_view kAgentsMdLoaded = "AGENTS.md context loaded";

// The stored root_path of the conversation's project, as stored; absent without a project or
// on any store error.
std::optional<std::filesystem::path> conversation_project_root(zor_core::store::Store& store,
                                                               std::string_view conv_id);

// The conversation's working folder entry (even when the folder is gone), else its project root,
// else the first existing work root of the current settings; absent when none.
std::optional<std::filesystem::path> resolve_session_cwd(Sessions& sessions,
                                                         const infra::DataPaths& paths,
                                                         app::GlobalSettings& settings,
                                                         zor_core::store::Store& store,
                                                         std::string_view conv_id);
// The same with the work roots of `settings`.
std::optional<std::filesystem::path> resolve_turn_cwd(Sessions& sessions,
                                                      zor_core::store::Store& store,
                                                      std::string_view conv_id,
                                                      const infra::settings::Settings& settings);

// Display text of a path (invalid UTF-8 replaced). The Windows verbatim prefix "\\?\" never
// appears on Linux, where those characters belong to a real relative name, so the text is
// otherwise unchanged.
std::string strip_verbatim_prefix(const std::filesystem::path& path);

// The policy of the current global settings (copied under the settings lock, built outside it).
zor_core::tools::PathPolicy current_path_policy(const infra::DataPaths& paths,
                                                app::GlobalSettings& settings);
// Allowed: the existing work roots, canonical, in order. Denied: the vault folder, its
// settings.json and the data folder (the standard vault with the trust records, tasks, runtimes,
// logs, help.db, the web view's data and any other entry) but for its workspace folder, each
// canonical as far as it exists, so a location not made yet is denied too.
zor_core::tools::PathPolicy build_path_policy(const infra::DataPaths& paths,
                                              const infra::settings::Settings& settings);
// The allowed part alone, for choosing a working folder; never an agent's policy.
zor_core::tools::PathPolicy work_root_policy(const infra::settings::Settings& settings);

// discover_skills of <project root>/.tarn-agent/skills; empty without a project.
std::vector<zor_core::agent::SkillEntry> conversation_skills(zor_core::store::Store& store,
                                                             std::string_view conv_id);
// Every project skill, then the global skills whose name no project skill has.
std::vector<zor_core::agent::SkillEntry> merge_skills(
    const std::vector<zor_core::agent::SkillEntry>& global,
    const std::vector<zor_core::agent::SkillEntry>& project);

// The text of the project's AGENTS.md, or absent (logged).
std::optional<std::string> load_project_agents_md(zor_core::store::Store& store,
                                                  std::string_view conv_id);
// The file's whole text; absent when missing, unreadable, not UTF-8 or blank. Each outcome logs
// one line with the fields scope, conv_id and path.
std::optional<std::string> read_agents_md_context(std::string_view scope, std::string_view conv_id,
                                                  const std::filesystem::path& path);

// The first line (without one final CR), trimmed, cut to 40 characters; "(untitled)" if empty.
std::string provisional_title(std::string_view text);
// A user or assistant chat message with the message's text.
zor_core::llm::ChatMessage message_to_chat(const zor_core::store::Message& message);

}  // namespace tarn_agent::session
