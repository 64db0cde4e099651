#include "tools/path_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "util/text.h"

namespace zor_core::tools {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotAbsoluteText = "パスは絶対パスで指定してください";
constexpr std::string_view kProtectedText =
    "保護されたパス（秘密ファイル/.git/鍵 等）へのアクセスは拒否されました";
constexpr std::string_view kOutsideWorkRootText = "作業ルートの外へのアクセスは拒否されました";
constexpr std::string_view kNotFoundText = "指定のパスが見つかりません";
constexpr std::string_view kSpecialFileText =
    "通常のファイルではない（パイプ・デバイス等）ためアクセスは拒否されました";
constexpr std::string_view kHardLinkText =
    "別の名前（ハードリンク）を持つファイルのため書き込みは拒否されました";
constexpr std::string_view kReadOnlyText = "読み取り専用のファイルのため書き込みは拒否されました";

constexpr std::array<std::string_view, 4> kProtectedFolders = {".git", ".ssh", ".aws", ".gnupg"};
// Key files keep their type's name as a prefix ("id_rsa_work", "id_ed25519_sk"); only the
// ".pub" half of a pair is public.
constexpr std::array<std::string_view, 5> kPrivateKeyNames = {"id_rsa", "id_dsa", "id_ecdsa",
                                                              "id_ed25519", "id_xmss"};
constexpr std::array<std::string_view, 5> kCredentialFiles = {".netrc", ".git-credentials",
                                                              ".pgpass", ".npmrc", ".pypirc"};
// Credential files known by their folder and name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kCredentialPairs = {{
    {".kube", "config"},
    {".docker", "config.json"},
}};
constexpr std::array<std::string_view, 5> kKeyExtensions = {"pem", "key", "pfx", "p12", "keystore"};
// The kernel's own limit on links followed while resolving one path.
constexpr int kMaxLinkHops = 40;

template <size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& set) {
  for (std::string_view s : set) {
    if (value == s) return true;
  }
  return false;
}

// The components of a path as written, without the root, empty steps and "." steps (so a
// trailing "/" or "/." changes nothing); ".." steps are kept.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") out.push_back(part);
    pos = end + 1;
  }
  return out;
}

bool is_absolute(const fs::path& path) {
  return !path.native().empty() && path.native().front() == '/';
}

// The system cuts a path at its first NUL, so the name checked would not be the name used.
bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

bool is_protected_folder(std::string_view name) {
  return is_one_of(text::to_lower_ascii(text::lossy_utf8(name)), kProtectedFolders);
}

std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

bool exists_no_follow(const fs::path& path, struct stat& st) {
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<fs::path> canonical_all(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  for (const fs::path& p : paths) {
    if (auto c = real_path(p)) out.push_back(std::move(*c));
  }
  return out;
}

bool inside_any(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const fs::path& root : roots) {
    if (path_is_within(path, root)) return true;
  }
  return false;
}

// The last three checks every resolve shares: protected name, denied root, allowed root.
PathResult judge(const PathPolicy& policy, fs::path candidate) {
  if (holds_nul(candidate)) return PathRefusal::kProtected;
  if (is_protected_path(candidate)) return PathRefusal::kProtected;
  if (inside_any(candidate, policy.denied_roots)) return PathRefusal::kProtected;
  if (inside_any(candidate, policy.allowed_roots)) return candidate;
  return PathRefusal::kOutsideWorkRoot;
}

// Where a path's parent and final name meet the disk: the canonical parent joined with the
// final name as written.
struct SplitPath {
  fs::path parent;  // canonical
  std::string name;
};

Result<SplitPath, PathRefusal> split_parent(const fs::path& path) {
  std::vector<std::string_view> parts = components(path.native());
  if (parts.empty()) return PathRefusal::kOutsideWorkRoot;  // a bare "/"
  if (parts.back() == "..") return PathRefusal::kNotAbsolute;
  std::string parent = "/";
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    parent.append(parts[i]);
    parent.push_back('/');
  }
  auto canonical_parent = real_path(parent);
  if (!canonical_parent) return PathRefusal::kNotFound;
  return SplitPath{std::move(*canonical_parent), std::string(parts.back())};
}

// Follows a link in the final name one hop at a time, so a link whose target does not exist
// yet is judged by where a write through it would land.
Result<fs::path, PathRefusal> new_path_target(const fs::path& path, int hops_left) {
  TRY(SplitPath split, split_parent(path));
  fs::path candidate = split.parent / split.name;
  struct stat st {};
  if (!exists_no_follow(candidate, st)) return candidate;
  if (auto resolved = real_path(candidate)) return std::move(*resolved);
  if (!S_ISLNK(st.st_mode) || hops_left == 0) return PathRefusal::kNotFound;
  std::array<char, PATH_MAX> buffer{};
  ssize_t n = ::readlink(candidate.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return PathRefusal::kNotFound;
  fs::path target(std::string(buffer.data(), static_cast<size_t>(n)));
  if (!is_absolute(target)) target = split.parent / target;
  return new_path_target(target, hops_left - 1);
}

// Walks a folder without following links; false when a protected name lies inside or a part
// of it cannot be listed.
bool folder_content_is_unprotected(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return false;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    if (is_protected_name(it->path().filename().native())) return false;
  }
  return !ec;
}

}  // namespace

std::string_view refusal_text(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::kNotAbsolute:
      return kNotAbsoluteText;
    case PathRefusal::kProtected:
      return kProtectedText;
    case PathRefusal::kOutsideWorkRoot:
      return kOutsideWorkRootText;
    case PathRefusal::kNotFound:
      return kNotFoundText;
    case PathRefusal::kSpecialFile:
      return kSpecialFileText;
    case PathRefusal::kHardLink:
      return kHardLinkText;
    case PathRefusal::kReadOnly:
      return kReadOnlyText;
  }
  return kNotFoundText;
}

PathPolicy path_policy_new(const std::vector<fs::path>& roots) {
  return PathPolicy{canonical_all(roots), {}};
}

PathPolicy path_policy_with_denied(PathPolicy policy, const std::vector<fs::path>& paths) {
  policy.denied_roots = canonical_all(paths);
  return policy;
}

bool is_protected_name(std::string_view name) {
  // Asked of every entry a walk meets: a valid name of usual length is lowered on the stack.
  std::array<char, 256> small;
  std::string held;
  std::string_view lower;
  if (name.size() <= small.size() && text::is_valid_utf8(name)) {
    for (size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      small[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    lower = std::string_view(small.data(), name.size());
  } else {
    held = text::to_lower_ascii(text::lossy_utf8(name));
    lower = held;
  }
  if (is_one_of(lower, kProtectedFolders) || is_one_of(lower, kCredentialFiles)) return true;
  if (lower.starts_with(".env")) return true;
  if (lower.find("secret") != std::string::npos) return true;
  for (std::string_view key : kPrivateKeyNames) {
    if (lower.starts_with(key) && !lower.ends_with(".pub")) return true;
  }
  const size_t dot = lower.rfind('.');
  // A name whose only dot is its first character has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  return is_one_of(std::string_view(lower).substr(dot + 1), kKeyExtensions);
}

bool is_protected_path(const fs::path& path) {
  if (holds_nul(path)) return true;
  std::vector<std::string_view> parts = components(path.native());
  for (std::string_view part : parts) {
    if (part != ".." && is_protected_folder(part)) return true;
  }
  if (parts.empty() || parts.back() == "..") return false;
  if (parts.size() >= 2) {
    const std::string folder = text::to_lower_ascii(parts[parts.size() - 2]);
    const std::string name = text::to_lower_ascii(parts.back());
    for (const auto& [f, n] : kCredentialPairs) {
      if (folder == f && name == n) return true;
    }
  }
  return is_protected_name(parts.back());
}

bool path_is_within(const fs::path& path, const fs::path& root) {
  std::vector<std::string_view> path_parts = components(path.native());
  std::vector<std::string_view> root_parts = components(root.native());
  if (root_parts.size() > path_parts.size()) return false;
  for (size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path_parts[i]) return false;
  }
  return true;
}

PathResult resolve_tool_path(const PathPolicy& policy, const fs::path& path) {
  if (holds_nul(path)) return PathRefusal::kProtected;
  if (!is_absolute(path)) return PathRefusal::kNotAbsolute;
  if (is_protected_path(path)) return PathRefusal::kProtected;
  auto resolved = real_path(path);
  if (!resolved) return PathRefusal::kNotFound;
  TRY(fs::path judged, judge(policy, std::move(*resolved)));
  // FIFOs, sockets and devices block or never end when read.
  struct stat st {};
  if (::stat(judged.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return PathRefusal::kSpecialFile;
  return judged;
}

PathResult resolve_new_tool_path(const PathPolicy& policy, const fs::path& path) {
  if (holds_nul(path)) return PathRefusal::kProtected;
  if (!is_absolute(path)) return PathRefusal::kNotAbsolute;
  if (is_protected_path(path)) return PathRefusal::kProtected;
  TRY(fs::path candidate, new_path_target(path, kMaxLinkHops));
  return judge(policy, std::move(candidate));
}

PathResult resolve_removable_tool_path(const PathPolicy& policy, const fs::path& path) {
  if (holds_nul(path)) return PathRefusal::kProtected;
  if (!is_absolute(path)) return PathRefusal::kNotAbsolute;
  if (is_protected_path(path)) return PathRefusal::kProtected;
  std::vector<std::string_view> parts = components(path.native());
  fs::path entry;
  if (parts.empty() || parts.back() == "..") {
    // No final name that could be a link: "/" or a path ending in "..".
    auto resolved = real_path(path);
    if (!resolved) return PathRefusal::kNotFound;
    entry = std::move(*resolved);
  } else {
    auto split = split_parent(path);
    if (!split) return PathRefusal::kNotFound;
    entry = split->parent / split->name;
  }
  struct stat st {};
  if (!exists_no_follow(entry, st)) return PathRefusal::kNotFound;
  TRY(fs::path judged, judge(policy, std::move(entry)));
  if (!S_ISDIR(st.st_mode)) return judged;
  for (const auto* roots : {&policy.allowed_roots, &policy.denied_roots}) {
    for (const fs::path& root : *roots) {
      if (path_is_within(root, judged)) return PathRefusal::kProtected;
    }
  }
  if (!folder_content_is_unprotected(judged)) return PathRefusal::kProtected;
  return judged;
}

std::vector<std::string> work_root_texts(const PathPolicy& policy) {
  std::vector<std::string> out;
  out.reserve(policy.allowed_roots.size());
  for (const fs::path& root : policy.allowed_roots) out.push_back(text::lossy_utf8(root.native()));
  return out;
}

std::optional<PathRefusal> in_place_write_refusal(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;  // nothing there yet
  if (S_ISDIR(st.st_mode)) return std::nullopt;              // the write fails on its own
  if (!S_ISREG(st.st_mode)) return PathRefusal::kSpecialFile;
  // A second name may lie outside every root; the bytes belong to both.
  if (st.st_nlink > 1) return PathRefusal::kHardLink;
  if (::access(path.c_str(), W_OK) != 0) return PathRefusal::kReadOnly;
  return std::nullopt;
}

Result<int, std::error_code> open_folder_no_links(const fs::path& folder) {
  if (holds_nul(folder) || !is_absolute(folder))
    return std::make_error_code(std::errc::invalid_argument);
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  for (std::string_view part : components(folder.native())) {
    const std::string name(part);
    const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    if (next < 0) return std::error_code(error, std::generic_category());
    fd = next;
  }
  return fd;
}

namespace {

// The file `name` in the open folder, for reading only when it is a regular file.
Result<int, std::error_code> open_regular_at(int folder, const char* name) {
  // O_NONBLOCK so a FIFO cannot stall the open; the type is checked on what was opened.
  const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
    ::close(fd);
    return std::error_code(error, std::generic_category());
  }
  // O_NONBLOCK stays: it changes nothing for a regular file's reads, and clearing it would cost
  // two more calls for every file opened.
  return fd;
}

// The final name of a file path, or the error for a path that names no file.
Result<std::string, std::error_code> file_name_of(const fs::path& path) {
  if (holds_nul(path)) return std::make_error_code(std::errc::invalid_argument);
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..")
    return std::make_error_code(std::errc::is_a_directory);
  return name.native();
}

}  // namespace

Result<int, std::error_code> open_regular_file(const fs::path& path) {
  TRY(const std::string name, file_name_of(path));
  TRY(const int folder, open_folder_no_links(path.parent_path()));
  auto opened = open_regular_at(folder, name.c_str());
  ::close(folder);
  return opened;
}

NoLinkOpener::~NoLinkOpener() { close_from(0); }

void NoLinkOpener::close_from(size_t depth) {
  while (fds_.size() > depth) {
    ::close(fds_.back());
    fds_.pop_back();
  }
  names_.resize(std::min(names_.size(), depth == 0 ? 0 : depth - 1));
}

Result<int, std::error_code> NoLinkOpener::folder(const fs::path& folder) {
  if (holds_nul(folder) || !is_absolute(folder))
    return std::make_error_code(std::errc::invalid_argument);
  const std::vector<std::string_view> parts = components(folder.native());
  // fds_[0] is the root; fds_[k] is the folder of names_[0..k).
  size_t shared = 0;
  while (shared < parts.size() && shared < names_.size() && parts[shared] == names_[shared])
    ++shared;
  if (fds_.empty()) {
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return std::error_code(errno, std::generic_category());
    fds_.push_back(root);
    shared = 0;
  }
  close_from(shared + 1);
  for (size_t k = shared; k < parts.size(); ++k) {
    const std::string name(parts[k]);
    const int next =
        ::openat(fds_.back(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return std::error_code(errno, std::generic_category());
    fds_.push_back(next);
    names_.push_back(name);
  }
  return fds_.back();
}

Result<int, std::error_code> NoLinkOpener::regular_file(const fs::path& path) {
  TRY(const std::string name, file_name_of(path));
  TRY(const int parent, folder(path.parent_path()));
  return open_regular_at(parent, name.c_str());
}

Result<std::string, std::error_code> read_regular_file(const fs::path& path, size_t max_bytes) {
  TRY(const int fd, open_regular_file(path));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::error_code(error, std::generic_category());
    }
    if (n == 0) break;
    // Counted on what was read: the size on record can be stale or meaningless.
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return std::error_code(EFBIG, std::generic_category());
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<void, std::error_code> write_file_no_follow(const fs::path& path, std::string_view bytes) {
  if (holds_nul(path)) return std::make_error_code(std::errc::invalid_argument);
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return ec;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace zor_core::tools
