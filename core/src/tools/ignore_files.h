// Where the walk's ignore rules come from: the .ignore and .gitignore files of each folder it
// reads, those of the root's parent folders (.gitignore up to the repository's top folder, or
// all the way up outside a repository), the repository's .git/info/exclude and the user's
// global excludes file; and how they decide together whether an entry is left out.
// Values are immutable once built and shared by the walk's threads; reading goes through the
// DirReader, whose problems are collected as texts, never fatal.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dir_reader.h"
#include "tools/ignore.h"
#include "tools/path_guard.h"

namespace zor_core::tools {

inline constexpr std::string_view kIgnoreFileName = ".ignore";
inline constexpr std::string_view kGitignoreFileName = ".gitignore";

// Path texts ("/" separated, absolute) as the walk and the discovery build them.
namespace walk_paths {

inline std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Where paths relative to `folder` begin inside an absolute path below it.
inline size_t base_of(const std::string& folder) { return folder == "/" ? 1 : folder.size() + 1; }

inline bool within(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

inline std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace walk_paths

// The ignore files of one folder, linked to those of the folders above.
struct IgnoreLevel {
  std::shared_ptr<const IgnoreLevel> parent;
  size_t base;
  IgnoreRules ignore;
  IgnoreRules gitignore;
};

// Rules that apply from one base folder to the whole walk: the repository's exclude file and
// the global excludes file, in that order.
struct FixedRules {
  size_t base;
  IgnoreRules rules;
};

// The rules above a walk's root.
struct RulesAbove {
  std::shared_ptr<const IgnoreLevel> levels;
  std::vector<FixedRules> fixed;
};

// The rules above `root`: .ignore files of every parent folder, .gitignore files of the parent
// folders inside the repository (all of them outside one), the exclude file and the global
// excludes file.
RulesAbove rules_above(const PathPolicy& policy, DirReader& reader, const std::string& root,
                       const std::optional<std::filesystem::path>& global_excludes,
                       std::vector<std::string>& errors);

// The rules for the entries of `folder`: those above, with its own ignore files when its
// listing holds them as regular files (never a link, a FIFO or a device).
std::shared_ptr<const IgnoreLevel> folder_rules(DirReader& reader, const std::string& folder,
                                                const std::vector<DirReader::Entry>& listing,
                                                std::shared_ptr<const IgnoreLevel> above,
                                                std::vector<std::string>& errors);

// Whether the entry at the absolute `path` is left out. A .ignore match anywhere beats any
// .gitignore match, deeper folders before shallower ones; then the exclude file, then the
// global file.
bool is_ignored(const IgnoreLevel* levels, const std::vector<FixedRules>& fixed,
                std::string_view path, bool is_dir);

}  // namespace zor_core::tools
