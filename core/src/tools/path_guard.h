// The path guard: every built-in tool hands the path it got from the model to one of the resolve
// operations here before it touches the disk. A path is usable only inside an allowed root,
// never inside a denied root, and never when its name marks it as holding secrets
// (version-control internals, key folders, .env files, private keys).
//
// Paths are POSIX paths. "Absolute" means starting with "/"; the canonical form is what
// realpath(3) reports (links resolved, "." and ".." gone); trailing "/" and "." steps are
// ignored when the final name is taken. The functions are pure apart from reading file-system
// metadata; they hold no state and are safe to call from any thread. Nothing stops the file
// system from changing between a resolve and the caller's use of the result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/result.h"

namespace zor_core::tools {

// Allowed and denied roots, both in canonical form, in the order given. A plain value copied
// into each agent.
struct PathPolicy {
  std::vector<std::filesystem::path> allowed_roots;
  std::vector<std::filesystem::path> denied_roots;
};

enum class PathRefusal {
  kNotAbsolute,
  kProtected,
  kOutsideWorkRoot,
  kNotFound,
  kSpecialFile,  // neither a regular file nor a folder (a pipe, socket or device)
  kHardLink,     // in_place_write_refusal: a second name
  kReadOnly,     // in_place_write_refusal: the user may not write it
};

// The fixed text the tools pass to the model inside their failure text.
std::string_view refusal_text(PathRefusal refusal);

using PathResult = Result<std::filesystem::path, PathRefusal>;

// Canonicalises each root; roots that fail (missing, unreadable) are dropped without a word.
PathPolicy path_policy_new(const std::vector<std::filesystem::path>& roots);
// Replaces the denied roots with the canonical forms of `paths` (failures dropped, order kept).
PathPolicy path_policy_with_denied(PathPolicy policy,
                                   const std::vector<std::filesystem::path>& paths);

// For paths that must exist (read, list, edit, search root, databases to query, working
// folders): the canonical path, or the refusal. A link is judged, and returned, by its target.
// A pipe, socket or device is kSpecialFile: reading it could block or never end.
PathResult resolve_tool_path(const PathPolicy& policy, const std::filesystem::path& path);

// For paths that may not exist yet (write, create folder, move destination, new documents):
// the canonical parent folder joined with the final name, or the canonical path when something
// already exists under the name. A link in the final name is followed hop by hop, also when its
// target does not exist yet, so the result is the path a write really creates; its final name is
// never a link at the time of the call. Writers create files with write_file_no_follow() (or
// their own O_NOFOLLOW open; SQLite: SQLITE_OPEN_NOFOLLOW) so a link planted under that name
// afterwards is refused rather than followed.
PathResult resolve_new_tool_path(const PathPolicy& policy, const std::filesystem::path& path);

// For paths that are deleted or moved away: the entry itself, not what a link points to (the
// canonical parent joined with the final name). A folder is refused as kProtected when anything
// inside it is protected by name, when it is or contains an allowed or a denied root, or when
// part of it cannot be listed (its content could not be checked). Links inside are not followed.
PathResult resolve_removable_tool_path(const PathPolicy& policy, const std::filesystem::path& path);

// The name-based protection test alone, on the path as written; never touches the disk.
bool is_protected_path(const std::filesystem::path& path);
// The same test for one file or folder name (the final component of a path).
bool is_protected_name(std::string_view name);

// Component-wise prefix test: `root` contains `path` when root's components, in order, equal the
// first components of path. A root contains itself; /work does not contain /workshop.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// One display text per allowed root, in order (invalid UTF-8 replaced by U+FFFD).
std::vector<std::string> work_root_texts(const PathPolicy& policy);

// For writers that change an existing file in place or replace it: a refusal, named by its
// reason, when `path` exists and is neither a regular file nor a folder (kSpecialFile), has a
// second hard link (kHardLink: its bytes may be reachable from outside the roots), or the user
// may not write it (kReadOnly). nullopt when nothing is there
// yet.
std::optional<PathRefusal> in_place_write_refusal(const std::filesystem::path& path);

// Opens a folder given in canonical form one component at a time, refusing a link at any step
// (ELOOP or ENOTDIR), so a folder swapped for a link after the guard's check is not entered. The
// O_PATH descriptor (for the *at calls; the caller closes it), or the error.
Result<int, std::error_code> open_folder_no_links(const std::filesystem::path& folder);

// Opens `path`, in canonical form, for reading only when it is a regular file: no component may
// be a link (as open_folder_no_links), and the type is checked on the opened descriptor (a FIFO,
// socket or device never blocks the call). The descriptor, which the caller closes, or the error
// (ELOOP, EISDIR, ENOTSUP for other non-regular files).
Result<int, std::error_code> open_regular_file(const std::filesystem::path& path);
// open_folder_no_links and open_regular_file for many paths in a row (a search's files in walk
// order): the descriptors of the last folder's components are kept, so the next folder opens
// only the components it does not share with the last one, each without following a link (one
// openat per new folder, not one per component). A kept descriptor stays on the folder it
// opened, so a component swapped for a link later is not entered through the link. One thread;
// the descriptors are closed with the opener.
class NoLinkOpener {
 public:
  NoLinkOpener() = default;
  ~NoLinkOpener();
  NoLinkOpener(const NoLinkOpener&) = delete;
  NoLinkOpener& operator=(const NoLinkOpener&) = delete;

  // The O_PATH descriptor of `folder` (canonical form), owned by the opener, valid until its
  // next call; the error as open_folder_no_links gives it.
  Result<int, std::error_code> folder(const std::filesystem::path& folder);
  // As open_regular_file; the caller closes the descriptor.
  Result<int, std::error_code> regular_file(const std::filesystem::path& path);

 private:
  void close_from(size_t depth);
  std::vector<std::string> names_;  // the kept components, outermost first
  std::vector<int> fds_;            // fds_[0] is "/", fds_[k] the folder of names_[0..k)
};

// The bytes of a regular file opened as above; EFBIG once more than `max_bytes` were read.
Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                       size_t max_bytes);

// Creates or truncates `path` and writes `bytes`, refusing (ELOOP) when the final name is a link.
// `path` should come from resolve_new_tool_path or resolve_tool_path.
Result<void, std::error_code> write_file_no_follow(const std::filesystem::path& path,
                                                   std::string_view bytes);

}  // namespace zor_core::tools
