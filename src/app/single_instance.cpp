/*
 * Settles which of several program starts stays running, by a file lock, and lets a later start
 * pass its arguments on over a Unix socket. instance_paths gives both sides the same two paths;
 * try_take wins the lock before it touches the socket file, and serve then starts the thread that
 * reads messages. InstanceLock owns the descriptors and the thread only borrows the listening one,
 * so release joins the thread before closing it. A message has no length prefix and gets no
 * answer: the sender closing its end marks it as whole.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <utility>

#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/log.h"

namespace tarn_agent::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "tarn_agent::app::single_instance";
constexpr std::string_view kIdentifier = "ai.tarnagent.desktop";
constexpr std::size_t kMessageLimit = 1 << 20;
constexpr int kReadLimitMs = 2000;

std::string system_text(int error) { return std::strerror(error); }

// Eight digest bytes at two digits each give 16 characters whatever the length of the text, so a
// deep data folder does not lengthen the socket's path.
std::string short_hash(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < 8 && i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// The copy takes size + 1 bytes to bring the terminating zero along, so text as long as the array
// is refused: with Linux's 108 bytes, 107 characters fit and 108 do not.
zor_core::Result<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return "socket path too long: " + text;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Resetting to -1 makes a second call do nothing, instead of closing a number the system may have
// given to another file by then.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Also bounds memory: 64 peers of at most 1 MiB each leave no more than 64 MiB of unread text
// between rounds.
constexpr std::size_t kMaxPeers = 64;

// One accepted connection being read: its bytes so far and when it must have sent them all.
struct Peer {
  // Closed by hand in the listener loop: Peer has no destructor, so erasing one from the vector
  // does not close it.
  int fd;
  std::string text;
  std::chrono::steady_clock::time_point deadline;
};

// Reads what the peer has sent; nullopt while more may come, else whether the message is whole
// (the peer closed) or must be dropped (an error, or over the size limit).
std::optional<bool> read_available(Peer& peer) {
  char buffer[4096];
  // Drains the socket until it would block, which needs a non-blocking descriptor; on a blocking
  // one, a silent peer would hold up all the others here.
  for (;;) {
    const ssize_t n = ::read(peer.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return false;
    }
    if (n == 0) return true;
    peer.text.append(buffer, static_cast<std::size_t>(n));
    // Tested after the append, so a message of exactly 1 MiB passes, and the text overshoots by at
    // most one 4096-byte buffer before the peer is dropped.
    if (peer.text.size() > kMessageLimit) return false;
  }
}

// Runs inside the listener's loop: until on_second returns, no connection is accepted or read,
// while the deadlines of the open ones keep running.
void handle_message(const std::string& text, const std::function<void(SecondStart)>& on_second) {
  std::optional<SecondStart> start = read_second_start(text);
  if (!start) {
    zor_core::log::warn(kTarget, "second start message dropped: does not read");
    return;
  }
  on_second(std::move(*start));
}

}  // namespace

// Two starts meet only if they compute equal paths. The hash is over the folder's text as given,
// so /a and /a/. lead to different locks.
InstancePaths instance_paths(const fs::path& data_dir, const fs::path& temp_root) {
  const std::string stem = fmt::format("{}-{}", kIdentifier, short_hash(data_dir.string()));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    const fs::path dir(runtime);
    // The socket must fit sun_path with its terminating zero.
    if ((dir / (stem + ".sock")).native().size() < sizeof(sockaddr_un::sun_path)) {
      return {dir / (stem + ".lock"), dir / (stem + ".sock"), false};
    }
  }
  // Not the data folder: its path grows with HOME. One folder per user, as tmux keeps its
  // sockets, short whatever HOME is.
  const fs::path dir = temp_root / fmt::format("tarn-agent-{}", ::geteuid());
  return {dir / (stem + ".lock"), dir / (stem + ".sock"), true};
}

// Expects info from lstat: a symbolic link then shows as a link and fails the first test, where
// stat would describe the folder it points to.
std::optional<std::string> private_dir_refusal(const fs::path& dir, const struct stat& info,
                                               uid_t uid) {
  if (!S_ISDIR(info.st_mode)) return dir.string() + " is not a folder";
  if (info.st_uid != uid) {
    return fmt::format("{} belongs to another user (uid {})", dir.string(), info.st_uid);
  }
  // 077 covers the group and other bits: 0700 leaves nothing and passes, while 0750 leaves 050 and
  // is refused.
  if ((info.st_mode & 077) != 0) {
    return fmt::format("{} is open to other users (mode {:o})", dir.string(), info.st_mode & 07777);
  }
  return std::nullopt;
}

std::string second_start_message(const SecondStart& start) {
  nlohmann::ordered_json message;
  message["args"] = start.args;
  message["cwd"] = start.cwd;
  return zor_core::json::write_compact(message);
}

// Refuses the whole message if a key is missing or one argument is not a string, but ignores extra
// keys. An empty args array is accepted, so on_second must not count on a first element.
std::optional<SecondStart> read_second_start(std::string_view text) {
  auto value = zor_core::json::parse_value(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto args = value->find("args");
  const auto cwd = value->find("cwd");
  if (args == value->end() || !args->is_array() || cwd == value->end() || !cwd->is_string()) {
    return std::nullopt;
  }
  SecondStart start;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

// A jthread's destructor requests a stop and then joins, so dropping the Listener ends the loop
// and waits for it.
struct InstanceLock::Listener {
  std::jthread thread;
};

InstanceLock::InstanceLock(InstancePaths paths, int lock_fd, int listen_fd)
    : paths_(std::move(paths)), lock_fd_(lock_fd), listen_fd_(listen_fd) {}

// The -1 left behind keeps the moved-from object's destructor from closing the descriptors or
// unlinking the socket file now in use here. A running listener is undisturbed, as its thread
// captured the descriptor's value and not the object.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : paths_(std::move(other.paths_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      listener_(std::move(other.listener_)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Must come before paths_ changes, because it unlinks the old socket by that path.
    release();
    paths_ = std::move(other.paths_);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

// The descriptors are plain ints until the InstanceLock at the end takes them, so each early
// return closes what is open so far; closing lock_fd also drops the flock.
zor_core::Result<std::optional<InstanceLock>, std::string> InstanceLock::try_take(
    const InstancePaths& paths) {
  const fs::path dir = paths.lock.parent_path();
  if (paths.private_dir) {
    // The folder is in a place every user may write to: someone else may have made it first.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return "cannot make " + dir.string() + ": " + system_text(errno);
    }
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
      return "cannot read " + dir.string() + ": " + system_text(errno);
    }
    if (auto refusal = private_dir_refusal(dir, info, ::geteuid())) return *refusal;
  } else {
    // Not reported here: if the folder is still missing, opening the lock file fails below with
    // its own text.
    std::error_code ignored;
    fs::create_directories(dir, ignored);
  }
  // The file may remain from an earlier run; the flock on it decides, not its existence.
  int lock_fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return "cannot open " + paths.lock.string() + ": " + system_text(errno);
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error == EWOULDBLOCK) return std::optional<InstanceLock>();
    return "cannot lock " + paths.lock.string() + ": " + system_text(error);
  }
  auto address = socket_address(paths.socket);
  if (!address) {
    ::close(lock_fd);
    return address.error();
  }
  // Holding the lock, any socket file there is a dead instance's.
  ::unlink(paths.socket.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    const int error = errno;
    ::close(lock_fd);
    return "cannot make a socket: " + system_text(error);
  }
  // bind creates the socket file, so the mask must be set by then: 0777 without 0177 leaves 0600.
  // It applies to the whole process and is put back right after.
  const mode_t old_mask = ::umask(0177);
  const int bound =
      ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un));
  const int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0 || ::listen(listen_fd, 16) != 0) {
    const int error = bound != 0 ? bind_error : errno;
    ::close(listen_fd);
    ::close(lock_fd);
    return "cannot listen on " + paths.socket.string() + ": " + system_text(error);
  }
  return std::optional<InstanceLock>(InstanceLock(paths, lock_fd, listen_fd));
}

// A second call while a listener exists keeps the first callback, and a call after release does
// nothing.
void InstanceLock::serve(std::function<void(SecondStart)> on_second) {
  if (listen_fd_ < 0 || listener_) return;
  listener_ = std::make_unique<Listener>();
  const int fd = listen_fd_;
  // Every connection is read side by side, each within its own time limit, so idle or slow
  // peers cannot delay a real second start.
  listener_->thread = std::jthread([fd, on_second = std::move(on_second)](std::stop_token stop) {
    std::vector<Peer> peers;
    while (!stop.stop_requested()) {
      const auto now = std::chrono::steady_clock::now();
      // A stop request does not wake poll, so the wait is capped at 200 ms. A nearer deadline
      // shortens it: 50 ms left gives 50, one already passed gives 0.
      int timeout = 200;
      for (const Peer& peer : peers) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(peer.deadline - now).count();
        timeout = std::clamp(static_cast<int>(left), 0, timeout);
      }
      // Slot 0 is the listening socket and peer i has slot i + 1, so peers must not grow or be
      // reordered before the results are read.
      std::vector<pollfd> polled{{fd, POLLIN, 0}};
      for (const Peer& peer : peers) polled.push_back({peer.fd, POLLIN, 0});
      const int ready = ::poll(polled.data(), polled.size(), timeout);
      if (ready < 0 && errno != EINTR) continue;
      // Connections that finished, failed or ran out of time.
      const auto after = std::chrono::steady_clock::now();
      // Going backwards, erasing peer i leaves the lower indexes, still to be visited, matched to
      // their slots.
      for (std::size_t i = peers.size(); i-- > 0;) {
        std::optional<bool> whole;
        // Reading comes before the deadline test, so a message completed in this round still
        // counts when its time has just run out.
        if (polled[i + 1].revents != 0) whole = read_available(peers[i]);
        if (!whole && after >= peers[i].deadline) whole = false;
        if (!whole) continue;
        const std::string text = std::move(peers[i].text);
        ::close(peers[i].fd);
        peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        if (*whole) handle_message(text, on_second);
      }
      if (ready <= 0 || (polled[0].revents & POLLIN) == 0) continue;
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (peer < 0) continue;
      ucred cred{};
      socklen_t length = sizeof cred;
      if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
          cred.uid != ::geteuid()) {
        zor_core::log::warn(kTarget, "second start refused: another user",
                            {zor_core::log::display("uid", cred.uid)});
        ::close(peer);
        continue;
      }
      if (peers.size() >= kMaxPeers) {
        // The oldest connection gives way: a flood of idle ones cannot shut out a real start.
        ::close(peers.front().fd);
        peers.erase(peers.begin());
      }
      // New peers go to the back and erasing keeps the order, so front() is the oldest.
      peers.push_back(
          {peer, {}, std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadLimitMs)});
    }
    for (const Peer& peer : peers) ::close(peer.fd);
  });
}

// Must not be called from on_second, where the listener thread would join itself.
void InstanceLock::release() {
  listener_.reset();  // stops and joins the listener before its socket closes
  if (listen_fd_ >= 0) {
    close_fd(listen_fd_);
    ::unlink(paths_.socket.c_str());
  }
  // Dropped last: if the lock went before the unlink, a new instance could bind its socket at this
  // path and have it deleted.
  close_fd(lock_fd_);
}

// Only connecting is retried; a failed send ends the call. There is at least one attempt, even
// with a wait of 0, and a wait of 120 ms gives tries at about 0, 50, 100 and 150 ms.
zor_core::Result<void, std::string> send_to_running_instance(const InstancePaths& paths,
                                                             const SecondStart& start,
                                                             std::chrono::milliseconds wait) {
  auto address = socket_address(paths.socket);
  if (!address) return address.error();
  const std::string message = second_start_message(start);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int last_error = 0;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "cannot make a socket: " + system_text(errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
      std::size_t sent = 0;
      while (sent < message.size()) {
        // The listener may close midway, for instance over its size limit; without MSG_NOSIGNAL
        // that would raise SIGPIPE here instead of returning an error. A short send goes on from
        // sent.
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          const int error = errno;
          ::close(fd);
          return "cannot send to the running instance: " + system_text(error);
        }
        sent += static_cast<std::size_t>(n);
      }
      ::close(fd);
      // Success means the bytes were handed to the system, not that the other instance has read or
      // accepted them.
      return {};
    }
    last_error = errno;
    ::close(fd);
    // The first instance may hold the lock but not listen yet; a lock held by nobody's socket
    // ends after `wait`.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "cannot reach the running instance at " + paths.socket.string() + ": " +
         system_text(last_error);
}

}  // namespace tarn_agent::app
