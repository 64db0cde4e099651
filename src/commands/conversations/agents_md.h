// AGENTS.md files: the global one in the vault and one in each project root, read and saved for
// the settings screen, and found for a project the way every turn finds it.
//
// A project's file is the first of "AGENTS.md", "AGENTS.MD", "agents.md", "Agents.md" that
// exists as an entry of the root (a link counts as itself); without one it is the root's
// "AGENTS.md", to be created by a save. An existing entry is resolved through its links and must
// stay inside the root, compared by whole path components.
//
// A save replaces the file atomically (a temporary file beside it, then a rename), keeping the
// file's permission bits, so a failed write leaves the earlier content whole. Paths in replies
// are UTF-8 with invalid bytes replaced. No state; thread-safe (two saves of one file race, and
// the later rename wins).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "infra/agents_md.h"
#include "infra/settings/settings_codec.h"
#include "util/result.h"

namespace tarn_agent::commands::conversations {

using infra::kAgentsMdOutsideRoot;
inline constexpr const char* kAgentsMdFileName = "AGENTS.md";

template <typename T>
using TextResult = zor_core::Result<T, std::string>;

// The file's path and content; a file that is not there (its metadata unreadable) has empty
// content. A read failure or content that is not UTF-8 gives the system's text.
TextResult<infra::settings::AgentsMdReply> read_agents_md_file(const std::filesystem::path& path);

// The project's AGENTS.md: the one the turns read (infra/agents_md.h), with its refusal of a
// file resolving outside the root.
using infra::find_agents_md;

// Creates the parent folder, replaces the whole file with `content` as given, and replies what
// the file then holds (read_agents_md_file). An existing path is written at its link target.
TextResult<infra::settings::AgentsMdReply> save_agents_md_file(const std::filesystem::path& path,
                                                               std::string_view content);

}  // namespace tarn_agent::commands::conversations
