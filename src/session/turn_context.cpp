/*
 * Gathers from the store, the settings and the file system what a turn needs before it runs: a
 * working folder, a path policy, skills and AGENTS.md text. Both folder resolvers share one lookup
 * and differ only in the settings whose work roots serve as the last resort. The full path policy
 * starts as the work-root policy and then gains its denied roots, so the allowed part is built in
 * one place. Project skills and the project fallback for the folder both go through the same
 * project lookup, which reads the store anew on each call.
 */
#include "session/turn_context.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "app/global_settings.h"
#include "infra/agents_md.h"
#include "infra/file_locations.h"
#include "infra/settings/local_settings.h"
#include "session/sessions.h"
#include "store/conversations.h"
#include "store/projects.h"
#include "util/file_read.h"
#include "util/log.h"
#include "util/text.h"

namespace tarn_agent::session {

namespace fs = std::filesystem;
namespace log = zor_core::log;
namespace store = zor_core::store;
namespace text = zor_core::text;
using zor_core::agent::SkillEntry;

std::optional<fs::path> conversation_project_root(store::Store& store, std::string_view conv_id) {
  // Reads the whole conversation list and scans it for the id, so the cost grows with the number
  // of conversations.
  auto conversations = store::all_conversations(store);
  if (!conversations) return std::nullopt;
  for (const auto& conversation : conversations.value()) {
    if (conversation.id != conv_id) continue;
    if (!conversation.project_id) return std::nullopt;
    auto project = store::project_by_id(store, *conversation.project_id);
    if (!project) return std::nullopt;
    return fs::path(project.value().root_path);
  }
  return std::nullopt;
}

namespace {

// The three-step precedence; the policy is built only when the first two steps find nothing.
template <typename MakePolicy>
std::optional<fs::path> resolve_cwd_with(Sessions& sessions, store::Store& store,
                                         std::string_view conv_id, MakePolicy make_policy) {
  auto cwd = sessions.cwd(conv_id);
  // Returning here also spares the store reads below.
  if (cwd) return fs::path(*cwd);
  if (auto root = conversation_project_root(store, conv_id)) return root;
  auto roots = zor_core::tools::work_root_texts(make_policy());
  // front() on an empty vector is undefined, so this check has to come first.
  if (roots.empty()) return std::nullopt;
  return fs::path(roots.front());
}

}  // namespace

std::optional<fs::path> resolve_session_cwd(Sessions& sessions, const infra::DataPaths& paths,
                                            app::GlobalSettings& settings, store::Store& store,
                                            std::string_view conv_id) {
  // The lambda runs, if at all, before this call returns, so its reference captures stay valid. It
  // builds the full policy, data folder listing included, though only the work roots are used
  // here.
  return resolve_cwd_with(sessions, store, conv_id,
                          [&] { return current_path_policy(paths, settings); });
}

std::optional<fs::path> resolve_turn_cwd(Sessions& sessions, store::Store& store,
                                         std::string_view conv_id,
                                         const infra::settings::Settings& settings) {
  // Takes the caller's settings and the allowed part alone, so neither the settings lock nor the
  // data folder is touched.
  return resolve_cwd_with(sessions, store, conv_id, [&] { return work_root_policy(settings); });
}

// For display and logs only: once bytes have been replaced, the text may no longer name the same
// file.
std::string strip_verbatim_prefix(const fs::path& path) { return text::lossy_utf8(path.native()); }

zor_core::tools::PathPolicy current_path_policy(const infra::DataPaths& paths,
                                                app::GlobalSettings& settings) {
  // The copy is a temporary that lives until the full expression ends, which covers the whole call
  // that refers to it.
  return build_path_policy(paths, settings.copy());
}

zor_core::tools::PathPolicy work_root_policy(const infra::settings::Settings& settings) {
  std::vector<fs::path> roots;
  roots.reserve(settings.work_roots.size());
  // Keeps the settings' order, which decides the root a conversation without a folder or project
  // falls back to.
  for (const auto& root : settings.work_roots) roots.emplace_back(root);
  return zor_core::tools::path_policy_new(roots);
}

namespace {

// A location canonical as far as it exists, the missing rest as written, so a location not made
// yet is denied too; a folder that cannot be looked into gives the name as written.
std::optional<fs::path> denial_form(const fs::path& location) {
  std::error_code ec;
  // Resolves symlinks in the part that exists: with /a/link pointing to /srv, /a/link/new becomes
  // /srv/new even before new is made.
  fs::path denied = fs::weakly_canonical(location, ec);
  // Works on the text alone, so /a/b/../c becomes /a/c without a look at the disk.
  if (ec) denied = location.lexically_normal();
  // A form that is still relative, such as that of an empty path, yields no entry.
  if (!denied.is_absolute()) return std::nullopt;
  return denied;
}

// The data folder is the program's: the standard vault and its trust records, task settings,
// runtimes, logs, help.db and the web view's data, each denied also before the program makes it.
// Only its workspace folder, the initial project's, holds the user's work. Every other entry
// found there is denied as well; a data folder that is missing or cannot be listed is denied
// whole.
std::vector<fs::path> data_folder_denials(const infra::DataPaths& paths) {
  // The folders DataPaths::task_dir and the initial project (app_state.cpp) make.
  constexpr const char* kTasksFolder = "tasks";
  constexpr const char* kWorkspaceFolder = "workspace";
  const fs::path& data = paths.data_dir();
  std::error_code ec;
  fs::directory_iterator it(data, ec);
  if (ec) return {data};
  // Names known in advance, so they are listed even when the loop below does not find them; the
  // set merges those it does find. For the log the whole parent folder is taken, not just the
  // file.
  std::set<fs::path> entries{paths.standard_vault_dir(), data / kTasksFolder,
                             paths.runtime_root(),       paths.log_path().parent_path(),
                             paths.help_db_path(),       paths.webview_dir()};
  // increment(ec) reports a failure through ec, where ++ would throw.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {data};
    entries.insert(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop simply stops. Without
  // this check a half-read listing would pass for a complete one.
  if (ec) return {data};
  // Has to follow the loop, which would otherwise insert the folder again. The iterator's paths
  // are the data folder joined with the entry's name, so this key matches; nothing happens when
  // the folder does not exist.
  entries.erase(data / kWorkspaceFolder);
  return {entries.begin(), entries.end()};
}

}  // namespace

zor_core::tools::PathPolicy build_path_policy(const infra::DataPaths& paths,
                                              const infra::settings::Settings& settings) {
  zor_core::tools::PathPolicy policy = work_root_policy(settings);
  // Named separately because the listing below covers only the data folder.
  std::vector<fs::path> locations{paths.vault_dir(), paths.settings_json_path()};
  for (fs::path& entry : data_folder_denials(paths)) locations.push_back(std::move(entry));
  for (const fs::path& location : locations) {
    if (auto denied = denial_form(location)) policy.denied_roots.push_back(std::move(*denied));
  }
  return policy;
}

std::vector<SkillEntry> conversation_skills(store::Store& store, std::string_view conv_id) {
  auto root = conversation_project_root(store, conv_id);
  // A store error also ends here, so it looks the same as a project without skills.
  if (!root) return {};
  return zor_core::agent::discover_skills(*root / ".tarn-agent" / "skills");
}

std::vector<SkillEntry> merge_skills(const std::vector<SkillEntry>& global,
                                     const std::vector<SkillEntry>& project) {
  // Project skills come first and in their own order: global {a, b} with project {b, c} gives {b,
  // c, a}.
  std::vector<SkillEntry> merged = project;
  for (const auto& skill : global) {
    bool hidden = false;
    // Compares with the project's skills, not with the merged list, so two global skills sharing a
    // name both stay unless the project has that name.
    for (const auto& own : project) {
      if (own.name == skill.name) {
        hidden = true;
        break;
      }
    }
    if (!hidden) merged.push_back(skill);
  }
  return merged;
}

std::optional<std::string> load_project_agents_md(store::Store& store, std::string_view conv_id) {
  auto project = infra::settings::project_root_of(store, conv_id);
  if (!project) {
    log::info(kSessionLogTarget, kAgentsMdSkipped, {log::text("conv_id", conv_id)});
    return std::nullopt;
  }
  auto path = infra::find_agents_md(project->root_path);
  if (!path) {
    log::warn(kSessionLogTarget, kAgentsMdPathFailed,
              {log::text("conv_id", conv_id), log::text("project_id", project->id),
               log::text("root_path", project->root_path), log::text("error", path.error())});
    return std::nullopt;
  }
  // The scope only labels the log lines; it does not change how the file is read.
  return read_agents_md_context("project", conv_id, path.value());
}

std::optional<std::string> read_agents_md_context(std::string_view scope, std::string_view conv_id,
                                                  const fs::path& path) {
  const std::string path_text = strip_verbatim_prefix(path);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before ec, because a missing file may set ec as well; the other way round, plain
  // absence would be logged as a failed load.
  if (status.type() == fs::file_type::not_found) {
    log::info(
        kSessionLogTarget, kAgentsMdNotFound,
        {log::text("scope", scope), log::text("conv_id", conv_id), log::text("path", path_text)});
    return std::nullopt;
  }
  std::string content;
  std::string error;
  // Each failing branch leaves its reason in error, and an empty error means success. The order
  // matters: the file is read only once its status is known and it is not a directory.
  if (ec) {
    error = ec.message();
  } else if (fs::is_directory(status)) {
    // No call has failed at this point, so the message is made from the matching error code.
    error = std::make_error_code(std::errc::is_a_directory).message();
  } else if (auto read = zor_core::files::read_small_file(path); !read) {
    // Non-blocking and capped: a pipe or /dev/zero named AGENTS.md is refused, not waited on.
    error = read.error().display();
  } else {
    content = std::move(*read);
    // The bytes are already in content, but the return below discards them when error is set.
    if (!text::is_valid_utf8(content)) error = "stream did not contain valid UTF-8";
  }
  if (!error.empty()) {
    log::warn(kSessionLogTarget, kAgentsMdLoadFailed,
              {log::text("scope", scope), log::text("conv_id", conv_id),
               log::text("path", path_text), log::text("error", error)});
    return std::nullopt;
  }
  log::info(kSessionLogTarget, kAgentsMdLoaded,
            {log::text("scope", scope), log::text("conv_id", conv_id), log::text("path", path_text),
             log::display("bytes", content.size())});
  // Comes after the log line, so a file of three newlines is logged as loaded with 3 bytes and
  // still gives no text.
  if (text::is_blank(content)) return std::nullopt;
  return content;
}

std::string provisional_title(std::string_view input) {
  // Without a newline find gives npos and the whole input is the line. Input that starts with a
  // newline has an empty first line and ends up as the untitled text, whatever follows.
  std::string_view line = input.substr(0, input.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Trimming before the cut keeps leading blanks from using up the 40 characters.
  std::string title(text::take_chars(text::trim(line), kProvisionalTitleChars));
  if (title.empty()) return std::string(kUntitled);
  return title;
}

zor_core::llm::ChatMessage message_to_chat(const store::Message& message) {
  zor_core::llm::ChatMessage chat;
  // Every author other than the assistant becomes the user role.
  chat.role = message.author == store::Author::kAssistant ? zor_core::llm::Role::kAssistant
                                                          : zor_core::llm::Role::kUser;
  chat.content = message.text;
  return chat;
}

}  // namespace tarn_agent::session
