// How the file walk and its ignore-file discovery see the disk: folder listings, metadata and
// small files, behind an interface tests can replace (to make a folder unreadable, say).
// The system reader shares nothing between calls; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
  // A folder's entries, and the folder kept open (when the reader opened one) so that an
  // entry's metadata is read relative to it rather than by its whole path again.
  class Listing {
   public:
    Listing() = default;
    Listing(std::vector<Entry> listed, int fd = -1) : entries(std::move(listed)), fd_(fd) {}
    Listing(Listing&& other) noexcept : entries(std::move(other.entries)), fd_(other.fd_) {
      other.fd_ = -1;
    }
    Listing& operator=(Listing&&) = delete;
    ~Listing();
    int fd() const { return fd_; }

    std::vector<Entry> entries;

   private:
    int fd_ = -1;
  };

  virtual ~DirReader() = default;
  // A folder's entries without "." and "..", in the order the file system gives them.
  virtual Result<Listing, Error> read_dir(const std::string& path) = 0;
  // Metadata with links followed; nullopt when it cannot be read.
  virtual std::optional<Metadata> metadata(const std::string& path) = 0;
  // The metadata of entry `name` of a listing, whose whole path is `path`; links followed.
  virtual std::optional<Metadata> metadata_at(const Listing& listing, const char* name,
                                              const std::string& path);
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

// The type of entry `name` of the open folder `folder`: the listing's `d_type` when it gives
// one, else read without following a link (some file systems leave every type unknown).
DirReader::Type entry_type(int folder, const char* name, unsigned char d_type);

}  // namespace zor_core::tools
