// How the file walk and its ignore-file discovery see the disk: folder listings, metadata and
// small files, behind an interface tests can replace (to make a folder unreadable, say).
// The system reader shares nothing between calls; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace zor_core::tools {

// How the walk sees the disk; replaceable so tests can make a folder unreadable. Must be safe
// to call from several threads at once.
class DirReader {
 public:
  enum class Type { kFile, kDir, kLink, kOther };
  struct Entry {
    std::string name;
    Type type;  // the entry itself, links not followed
  };
  struct Metadata {
    bool is_dir;
    uint64_t size;
    bool is_regular = true;
  };
  struct Error {
    std::string message;  // "{path}: {reason}"
  };

  virtual ~DirReader() = default;
  // A folder's entries without "." and "..", in the order the file system gives them.
  virtual Result<std::vector<Entry>, Error> read_dir(const std::string& path) = 0;
  // Metadata with links followed; nullopt when it cannot be read.
  virtual std::optional<Metadata> metadata(const std::string& path) = 0;
  // Whether anything (a link included) exists under the path.
  virtual bool exists(const std::string& path) = 0;
  // Whether the entry itself (links not followed) is a regular file.
  virtual bool is_plain_file(const std::string& path) = 0;
  // A file that comes with the tree (an ignore file, a git folder's files): the bytes of a
  // regular file at most 1 MiB long, reached through no link at any step of the path (which is
  // canonical), never a FIFO or device; else an error.
  virtual Result<std::string, Error> read_file(const std::string& path) = 0;
  // One of the user's own files (git config, global excludes), which may be a link to the
  // user's dotfiles: links followed, otherwise as read_file.
  virtual Result<std::string, Error> read_user_file(const std::string& path) = 0;
};

// The real file system.
DirReader& system_dir_reader();

}  // namespace zor_core::tools
