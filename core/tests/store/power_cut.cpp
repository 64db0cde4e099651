#include "power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <compare>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace zor_test {
namespace fs = std::filesystem;

namespace {

struct InodeKey {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const InodeKey&) const = default;
};

InodeKey key_of(const struct stat& st) { return InodeKey{st.st_dev, st.st_ino}; }

std::string read_fd_bytes(int fd) {
  std::string bytes;
  char buffer[65536];
  off_t at = 0;
  while (true) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  return bytes;
}

std::string proc_path(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

}  // namespace

struct PowerCut::Model {
  // A file or folder seen under the root, with what the disk holds of it.
  struct Node {
    bool dir = false;
    std::string bytes;                        // a file's bytes at its last sync
    std::map<std::string, InodeKey> entries;  // a folder's entries at its last sync
    int pin = -1;  // keeps the inode from being reused while the model lives
  };

  fs::path root;
  std::string root_prefix;  // root with a trailing separator
  fs::path images_dir;
  InodeKey root_key;
  mutable std::mutex mu;
  std::map<InodeKey, Node> nodes;  // Guarded by mu.
  size_t syncs = 0;                // Guarded by mu.
  std::vector<fs::path> images;    // Guarded by mu.

  ~Model() {
    for (auto& [key, node] : nodes) {
      if (node.pin >= 0) ::close(node.pin);
    }
  }

  // The node of an inode met under the root, made (empty: never synced) on first sight.
  Node& node_at(int folder, const char* name, const struct stat& st) {
    auto [it, made] = nodes.try_emplace(key_of(st));
    if (made) {
      it->second.dir = S_ISDIR(st.st_mode);
      it->second.pin = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    return it->second;
  }

  // Takes the folder's entries (open at fd) as synced.
  void record_folder(Node& node, int fd) {
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
      ::close(own);
      return;
    }
    std::map<std::string, InodeKey> entries;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(own, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      node_at(own, name.c_str(), st);
      entries[name] = key_of(st);
    }
    ::closedir(dir);
    node.entries = std::move(entries);
  }

  // Everything under the root as it stands, taken as on the disk.
  void record_tree(int folder_fd) {
    struct stat st {};
    if (::fstat(folder_fd, &st) != 0) return;
    Node& folder = nodes[key_of(st)];
    folder.dir = true;
    record_folder(folder, folder_fd);
    for (const auto& [name, key] : folder.entries) {
      Node& child = nodes.at(key);
      const int fd = ::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (child.dir) {
        record_tree(fd);
      } else {
        child.bytes = read_fd_bytes(fd);
      }
      ::close(fd);
    }
  }

  // A sync of fd completed.
  void synced(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::lock_guard lock(mu);
    auto it = nodes.find(key_of(st));
    if (it == nodes.end()) {
      // Not in any synced folder yet: made since the start, or not ours at all.
      char target[4096];
      const ssize_t n = ::readlink(proc_path(fd).c_str(), target, sizeof target - 1);
      if (n <= 0) return;
      const std::string path(target, static_cast<size_t>(n));
      if (path.rfind(root_prefix, 0) != 0) return;
      Node node;
      node.dir = S_ISDIR(st.st_mode);
      node.pin = ::open(proc_path(fd).c_str(), O_PATH | O_CLOEXEC);
      it = nodes.emplace(key_of(st), std::move(node)).first;
    }
    if (it->second.dir) {
      record_folder(it->second, fd);
    } else {
      // The descriptor may be write-only; a second one reads the same inode.
      const int reader = ::open(proc_path(fd).c_str(), O_RDONLY | O_CLOEXEC);
      if (reader < 0) return;
      it->second.bytes = read_fd_bytes(reader);
      ::close(reader);
    }
    ++syncs;
    write_image(images_dir / std::to_string(syncs));
  }

  void write_folder(const Node& folder, const fs::path& at) const {
    fs::create_directories(at);
    for (const auto& [name, key] : folder.entries) {
      const Node& child = nodes.at(key);
      if (child.dir) {
        write_folder(child, at / name);
        continue;
      }
      std::ofstream out(at / name, std::ios::binary);
      out.write(child.bytes.data(), static_cast<std::streamsize>(child.bytes.size()));
    }
  }

  void write_image(const fs::path& at) {
    fs::remove_all(at);
    write_folder(nodes.at(root_key), at);
    images.push_back(at);
  }
};

namespace {
std::atomic<PowerCut::Model*> g_model{nullptr};
}  // namespace

PowerCut::PowerCut(const fs::path& root, const fs::path& images) : model_(new Model) {
  model_->root = fs::canonical(root);
  model_->root_prefix = model_->root.native() + "/";
  model_->images_dir = images;
  fs::create_directories(images);
  const int fd = ::open(model_->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("power cut: cannot open " + root.string());
  struct stat st {};
  ::fstat(fd, &st);
  model_->root_key = key_of(st);
  model_->nodes[model_->root_key].pin = ::open(model_->root.c_str(), O_PATH | O_CLOEXEC);
  model_->record_tree(fd);
  ::close(fd);
  Model* none = nullptr;
  if (!g_model.compare_exchange_strong(none, model_.get())) {
    throw std::logic_error("power cut: one model records at a time");
  }
}

PowerCut::~PowerCut() { g_model.store(nullptr); }

size_t PowerCut::syncs() const {
  std::lock_guard lock(model_->mu);
  return model_->syncs;
}

fs::path PowerCut::image_now() {
  std::lock_guard lock(model_->mu);
  const fs::path at = model_->images_dir / fmt::format("{}-now", model_->syncs);
  model_->write_image(at);
  return at;
}

std::vector<fs::path> PowerCut::images() const {
  std::lock_guard lock(model_->mu);
  return model_->images;
}

}  // namespace zor_test

// The executable's own definitions come before the C library's for every caller in the process,
// SQLite's included.
extern "C" int fsync(int fd) {
  const int rc = static_cast<int>(::syscall(SYS_fsync, fd));
  if (rc == 0) {
    if (auto* model = zor_test::g_model.load()) model->synced(fd);
  }
  return rc;
}

extern "C" int fdatasync(int fd) {
  const int rc = static_cast<int>(::syscall(SYS_fdatasync, fd));
  if (rc == 0) {
    if (auto* model = zor_test::g_model.load()) model->synced(fd);
  }
  return rc;
}
