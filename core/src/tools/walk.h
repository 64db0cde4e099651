// The file walk behind list_dir and search_files: the entries below a folder, the way a
// developer's search tool lists them. It honours .ignore and .gitignore files in the walked
// folders and in the root's parent folders (.gitignore up to the repository's top folder, or
// all the way up outside a repository), the repository's .git/info/exclude and the user's global
// git excludes file; it never enters the skipped folder names, leaves out whatever the path
// guard protects and everything under a denied root, never follows links, can keep only the
// files matching a glob, and stops at an entry limit. Folders it cannot read are reported, not
// fatal. The result is sorted by relative path.
//
// The walk's outcome is that of a depth-first walk, one folder at a time in the order the file
// system lists entries; on a large tree, helper threads read folders ahead of that order, and
// the caller's thread assembles the result, so the entries kept at the limit are the same.
// Safe to call from any thread; the calls share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dir_reader.h"
#include "tools/path_guard.h"
#include "util/result.h"

namespace zor_core::tools {

// Text appended in blocks that never move: views into it stay valid as it grows and when its
// owner is moved.
class TextArena {
 public:
  // The concatenation of the parts, kept.
  std::string_view add(std::string_view a, std::string_view b = {}, std::string_view c = {});

 private:
  static constexpr size_t kBlockBytes = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;      // in the last block
  size_t capacity_ = 0;  // of the last block
};

// One entry of a walk, in 24 bytes: a large walk holds hundreds of thousands of them.
class WalkEntry {
 public:
  WalkEntry() = default;
  // rel_path must outlive the entry (the walk result's arena holds it).
  WalkEntry(std::string_view rel_path, std::optional<uint64_t> size, bool is_dir, bool is_link,
            bool is_regular)
      : path_(rel_path.data()),
        size_(size.value_or(0)),
        path_size_(static_cast<uint32_t>(rel_path.size())),
        has_size_(size.has_value()),
        is_dir_(is_dir),
        is_link_(is_link),
        is_regular_(is_regular) {}

  // Relative to the walked folder, "/" separated; a view into the walk result's arena.
  std::string_view rel_path() const { return {path_, path_size_}; }
  // For entries that are not folders, when metadata was read.
  std::optional<uint64_t> size() const {
    return has_size_ ? std::optional<uint64_t>(size_) : std::nullopt;
  }
  // The metadata, links followed, says folder.
  bool is_dir() const { return is_dir_; }
  // The entry itself is a link.
  bool is_link() const { return is_link_; }
  // The metadata, links followed, says regular file; false for a link the path guard refuses,
  // whose target is not looked at. Only these entries are opened for their content.
  bool is_regular() const { return is_regular_; }

 private:
  const char* path_ = "";
  uint64_t size_ = 0;
  uint32_t path_size_ = 0;  // a path is far shorter
  bool has_size_ = false;
  bool is_dir_ = false;
  bool is_link_ = false;
  bool is_regular_ = false;
};

// Move only: the entries' paths live in its arena.
struct WalkResult {
  // Sorted by rel_path, byte order. A deque grows in blocks, never copying what it holds, so a
  // large walk's peak memory is its entries, not twice them.
  std::deque<WalkEntry> entries;
  std::vector<std::string> errors;  // one text per problem met, in the order met
  bool truncated = false;           // the walk stopped at its entry limit
  std::string root;                 // the walked folder, as given, without a final "/"
  TextArena paths;                  // holds the entries' rel_path text

  // The entry's absolute path.
  std::string path_of(const WalkEntry& entry) const;
};

// What the walk takes from outside the tree: the reader and the user's global excludes file.
struct WalkEnvironment {
  DirReader* reader = nullptr;  // null: system_dir_reader()
  std::optional<std::filesystem::path> global_excludes;

  // core.excludesFile of the user's git config ($XDG_CONFIG_HOME/git/config, then
  // ~/.gitconfig), else $XDG_CONFIG_HOME/git/ignore ($XDG_CONFIG_HOME defaulting to
  // ~/.config); read from $HOME and $XDG_CONFIG_HOME.
  static WalkEnvironment from_process();
  static WalkEnvironment for_home(std::string_view home, std::string_view xdg_config_home,
                                  DirReader* reader = nullptr);
};

// What the walk reads of each kept entry that is not a folder. kSizes: its metadata, links
// followed (size, and whether it is a regular file). kTypes: only what the folder listing says,
// so no size, and metadata read only for links (a caller that reads files needs no sizes).
enum class WalkDetail { kSizes, kTypes };

// The walk of `root` (already resolved by the path guard). `max_depth` 1 lists the root's direct
// entries; absent means no limit. `glob` keeps only the files (and folders) whose relative path
// matches it, even when an ignore file names them; folders that do not match are still entered
// unless ignored. A glob without "/" matches the name at any depth. The only failure is a glob
// that cannot be used: "glob `{glob}` を解釈できません: {reason}".
Result<WalkResult, std::string> walk_files(const PathPolicy& policy,
                                           const std::filesystem::path& root,
                                           std::optional<size_t> max_depth,
                                           std::optional<std::string_view> glob, size_t limit);
Result<WalkResult, std::string> walk_files(const PathPolicy& policy,
                                           const std::filesystem::path& root,
                                           std::optional<size_t> max_depth,
                                           std::optional<std::string_view> glob, size_t limit,
                                           const WalkEnvironment& environment,
                                           WalkDetail detail = WalkDetail::kSizes);

// The final name is exactly one of "node_modules", "target", ".venv", "__pycache__".
bool is_skipped_dir_name(const std::filesystem::path& path);

// Whether the walk may list (and, for a folder, enter) the entry: not a skipped name, not a
// protected path, not inside a denied root.
bool walk_entry_filter(const PathPolicy& policy, const std::filesystem::path& path);

}  // namespace zor_core::tools
