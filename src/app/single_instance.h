// One running instance per user and data folder. The first start holds an flock(2) lock on
// `<dir>/<identifier>-<hash>.lock` and listens on the Unix socket `<...>.sock` beside it, where
// <hash> is the first 16 hex digits of the SHA-256 of the data folder's path and <dir> is
// $XDG_RUNTIME_DIR, or, when that is unset or would make the socket's path too long for
// sun_path, the user's own `/tmp/tarn-agent-<uid>` (made 0700; refused unless it is a folder of
// this user that nobody else may enter). A later start finds the lock held, connects to the socket
// and sends its arguments and working folder as one JSON text {"args": [...], "cwd": "..."}.
// A socket file left by an instance that ended is replaced by the next holder of the lock.
//
// Only peers of this user are heard (SO_PEERCRED); a message is read up to 1 MiB within 2 s.
// The lock and the sockets are close-on-exec, so child programs never hold them.
// InstanceLock is used from one thread; the listener thread calls `on_second` on itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.h"

namespace tarn_agent::app {

struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
  // The folder is the private one under the temporary folder: try_take makes and checks it.
  bool private_dir = false;
};

// The paths for a data folder ($XDG_RUNTIME_DIR read now); `temp_root` is where the private
// folder goes.
InstancePaths instance_paths(const std::filesystem::path& data_dir,
                             const std::filesystem::path& temp_root = "/tmp");

// Why a folder may not hold the lock and the socket (another user's, a link, open to others),
// or nothing when it may.
std::optional<std::string> private_dir_refusal(const std::filesystem::path& dir,
                                               const struct stat& info, uid_t uid);

struct SecondStart {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

class InstanceLock {
 public:
  // Takes the lock without waiting and binds the socket (connections queue until serve()).
  // nullopt: another instance holds the lock. An error: the lock file or the socket could not be
  // made (the system's text).
  static zor_core::Result<std::optional<InstanceLock>, std::string> try_take(
      const InstancePaths& paths);

  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  ~InstanceLock();

  // Starts the listener thread: each message from a later start is handed to `on_second`.
  void serve(std::function<void(SecondStart)> on_second);
  // Stops listening, removes the socket file and drops the lock (before a restart). Idempotent.
  void release();

 private:
  InstanceLock(InstancePaths paths, int lock_fd, int listen_fd);
  struct Listener;
  InstancePaths paths_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::unique_ptr<Listener> listener_;
};

// A later start's hand-over: connects (waiting up to `wait` for the first instance to listen)
// and sends the message. The error is the system's text.
zor_core::Result<void, std::string> send_to_running_instance(const InstancePaths& paths,
                                                             const SecondStart& start,
                                                             std::chrono::milliseconds wait);

// The message as sent; and read back (nothing when it does not read).
std::string second_start_message(const SecondStart& start);
std::optional<SecondStart> read_second_start(std::string_view text);

}  // namespace tarn_agent::app
