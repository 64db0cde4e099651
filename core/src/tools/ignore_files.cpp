/*
 * Gathers the ignore rules that hold for a walk and decides with them whether an entry is left
 * out. The rules form a chain of IgnoreLevel values, each pointing to the next one above it.
 * rules_above builds the part over the walk's root, folder_rules puts a folder's own level on top
 * of the chain it is handed, and is_ignored climbs the result from the deepest level. Finished
 * levels are const, so sibling folders can share one parent chain.
 */
#include "tools/ignore_files.h"

#include <system_error>

#include "util/text.h"

namespace zor_core::tools {
namespace fs = std::filesystem;
using walk_paths::base_of;
using walk_paths::join;
using walk_paths::parent_of;
using walk_paths::within;

namespace {

// A failed read leaves its message in `errors` and gives empty rules, so callers need no error
// path of their own.
IgnoreRules read_rules(DirReader& reader, const std::string& path, std::vector<std::string>& errors,
                       bool user_file = false) {
  auto text = user_file ? reader.read_user_file(path) : reader.read_file(path);
  if (!text) {
    errors.push_back(text.error().message);
    return {};
  }
  return IgnoreRules::parse(*text, path, errors);
}

// The canonical form of `folder` when it lies inside an allowed root.
std::optional<std::string> canonical_inside_roots(const PathPolicy& policy,
                                                  const std::string& folder) {
  // The root test must see the resolved path: a link or a ".." could otherwise look inside a root
  // by its text alone. A folder that does not exist fails here too.
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  for (const fs::path& root : policy.allowed_roots) {
    if (path_is_within(canonical, root)) return canonical.native();
  }
  return std::nullopt;
}

// The repository's git folder for the working tree at `top`: ".git" itself, or the folder a
// ".git" file (or link) names ("gitdir: ..."), with its common folder for linked worktrees.
// A folder named by a ".git" file is followed only inside an allowed root: the file comes with
// the checkout and could name any folder of the machine. The answer is canonical, so the files
// in it are read through no link.
std::optional<std::string> git_common_dir(const PathPolicy& policy, DirReader& reader,
                                          const std::string& top) {
  const std::string dot_git = join(top, ".git");
  auto meta = reader.metadata(dot_git);
  if (!meta) return std::nullopt;
  std::string git_dir = dot_git;
  // Set once a link or a ".git" file has chosen the folder; the target of "commondir" must then
  // pass the root test as well.
  bool named = false;
  std::error_code ec;
  if (fs::is_symlink(dot_git, ec)) {
    if (!meta->is_dir) return std::nullopt;
    auto inside = canonical_inside_roots(policy, dot_git);
    if (!inside) return std::nullopt;
    git_dir = std::move(*inside);
    named = true;
  } else if (!meta->is_dir) {
    auto text = reader.read_file(dot_git);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    // With `top` "/w/x", the text "gitdir: ../main/.git/worktrees/x" loses its 7-character prefix,
    // is joined to `top` and resolves to "/w/main/.git/worktrees/x".
    std::string target(text::trim(std::string_view(*text).substr(7)));
    auto inside =
        canonical_inside_roots(policy, target.starts_with('/') ? target : join(top, target));
    if (!inside) return std::nullopt;
    git_dir = std::move(*inside);
    named = true;
  }
  if (!reader.is_plain_file(join(git_dir, "commondir"))) return git_dir;
  auto common = reader.read_file(join(git_dir, "commondir"));
  if (!common) return git_dir;
  std::string target(text::trim(*common));
  // A relative target counts from the git folder: "../.." in "/w/main/.git/worktrees/x" leads to
  // "/w/main/.git".
  const std::string common_dir = target.starts_with('/') ? target : join(git_dir, target);
  if (named) return canonical_inside_roots(policy, common_dir);
  const fs::path canonical = fs::canonical(common_dir, ec);
  if (ec) return std::nullopt;
  return canonical.native();
}

}  // namespace

RulesAbove rules_above(const PathPolicy& policy, DirReader& reader, const std::string& root,
                       const std::optional<fs::path>& global_excludes,
                       std::vector<std::string>& errors) {
  RulesAbove out;
  std::optional<std::string> top;
  std::vector<std::string> parents;
  // Climbs from the root to "/". The first ".git" met wins, so `top` is the innermost repository
  // and may be the root itself, while `parents` holds only folders above the root, nearest first.
  for (std::string dir = root;;) {
    if (!top && reader.exists(join(dir, ".git"))) top = dir;
    if (dir != root) parents.push_back(dir);
    if (dir == "/") break;
    dir = parent_of(dir);
  }
  std::shared_ptr<const IgnoreLevel>& levels = out.levels;
  // Runs from "/" downwards, because a level needs the shallower one as its parent before it is
  // made const. `levels` refers to out.levels, so the last level stored is the deepest.
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    const std::string& dir = *it;
    IgnoreLevel level{levels, base_of(dir), {}, {}};
    const std::string ignore = join(dir, kIgnoreFileName);
    const std::string gitignore = join(dir, kGitignoreFileName);
    // Above the root as inside it: an ignore file is read only when it is a regular file (not a
    // link to elsewhere, a FIFO or a device).
    if (reader.is_plain_file(ignore)) level.ignore = read_rules(reader, ignore, errors);
    // For root "/w/repo/src" and top "/w/repo", the .gitignore of "/w/repo" counts but those of
    // "/w" and "/" do not; their .ignore files still do.
    if ((!top || within(dir, *top)) && reader.is_plain_file(gitignore)) {
      level.gitignore = read_rules(reader, gitignore, errors);
    }
    if (!level.ignore.empty() || !level.gitignore.empty()) {
      levels = std::make_shared<const IgnoreLevel>(std::move(level));
    }
  }
  // Patterns of the fixed files are relative to the repository's top: "/w/repo" gives base 8,
  // which turns "/w/repo/src/a.c" into "src/a.c".
  const size_t fixed_base = base_of(top.value_or(root));
  if (top) {
    if (auto git_dir = git_common_dir(policy, reader, *top)) {
      const std::string exclude = join(*git_dir, "info/exclude");
      if (reader.is_plain_file(exclude))
        out.fixed.push_back({fixed_base, read_rules(reader, exclude, errors)});
    }
  }
  // Must stay after the exclude file, since is_ignored takes the first entry of `fixed` that
  // matches.
  if (global_excludes) {
    const std::string global = global_excludes->native();
    if (reader.exists(global))
      out.fixed.push_back({fixed_base, read_rules(reader, global, errors, true)});
  }
  return out;
}

std::shared_ptr<const IgnoreLevel> folder_rules(DirReader& reader, const std::string& folder,
                                                const std::vector<DirReader::Entry>& listing,
                                                std::shared_ptr<const IgnoreLevel> above,
                                                std::vector<std::string>& errors) {
  // The listing already tells whether the files exist, so a folder without them costs no further
  // file access and gets the very chain of its parent back.
  bool has_ignore = false;
  bool has_gitignore = false;
  for (const DirReader::Entry& e : listing) {
    if (e.type != DirReader::Type::kFile) continue;
    has_ignore = has_ignore || e.name == kIgnoreFileName;
    has_gitignore = has_gitignore || e.name == kGitignoreFileName;
  }
  if (!has_ignore && !has_gitignore) return above;
  auto level = std::make_shared<IgnoreLevel>();
  level->parent = std::move(above);
  level->base = base_of(folder);
  if (has_ignore) level->ignore = read_rules(reader, join(folder, kIgnoreFileName), errors);
  if (has_gitignore)
    level->gitignore = read_rules(reader, join(folder, kGitignoreFileName), errors);
  return level;
}

// The first match ends the search, whitelist matches included: "!keep.log" in any .ignore on the
// chain keeps that file even if a .gitignore says "*.log". `path` must lie below the folder of
// each level, as substr throws when the base is past its end. Only this path is tried, not the
// folders leading to it.
bool is_ignored(const IgnoreLevel* levels, const std::vector<FixedRules>& fixed,
                std::string_view path, bool is_dir) {
  for (const IgnoreLevel* l = levels; l != nullptr; l = l->parent.get()) {
    if (l->ignore.empty()) continue;
    const IgnoreMatch m = l->ignore.match(path.substr(l->base), is_dir);
    if (m != IgnoreMatch::kNone) return m == IgnoreMatch::kIgnore;
  }
  // A second climb rather than a check of both files per level: a shallow .ignore has to win over
  // a deeper .gitignore.
  for (const IgnoreLevel* l = levels; l != nullptr; l = l->parent.get()) {
    if (l->gitignore.empty()) continue;
    const IgnoreMatch m = l->gitignore.match(path.substr(l->base), is_dir);
    if (m != IgnoreMatch::kNone) return m == IgnoreMatch::kIgnore;
  }
  for (const FixedRules& f : fixed) {
    const IgnoreMatch m = f.rules.match(path.substr(f.base), is_dir);
    if (m != IgnoreMatch::kNone) return m == IgnoreMatch::kIgnore;
  }
  return false;
}

}  // namespace zor_core::tools
