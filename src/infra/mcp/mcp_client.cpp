#include "infra/mcp/mcp_client.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "util/json/text_reader.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/text.h"

namespace tarn_agent::infra::mcp {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kClientName = "tarn-agent";
constexpr size_t kLoggedLineChars = 200;
constexpr auto kExitWait = std::chrono::seconds(2);
// Answers to the server's own requests and cancellation notices have no caller deadline.
constexpr auto kHousekeepingWrite = std::chrono::seconds(5);
// How often a blocked write looks at the caller's stop token.
constexpr auto kWriteSlice = std::chrono::milliseconds(50);
constexpr size_t kReadChunk = 64 * 1024;

// Every server sends both members; a reply without them answers something else.
bool is_initialize_result(const json& result) {
  if (!result.is_object()) return false;
  auto version = result.find("protocolVersion");
  auto capabilities = result.find("capabilities");
  return version != result.end() && version->is_string() && capabilities != result.end() &&
         capabilities->is_object();
}

// The integer a reply's id reads as: an integer, a number of integral value (1.0, 1e0), or a
// text holding such a number ("1"), as servers that echo ids through a double or a string send
// them back. Anything else names none of our requests.
std::optional<int64_t> reply_id_number(const json& id, bool text_allowed = true) {
  if (id.is_number_unsigned()) {
    const auto value = id.get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value);
  }
  if (id.is_number_integer()) return id.get<int64_t>();
  if (id.is_number_float()) {
    const double value = id.get<double>();
    // 2^63: the first double past the int64 range.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || std::trunc(value) != value || value < -kLimit || value >= kLimit) {
      return std::nullopt;
    }
    return static_cast<int64_t>(value);
  }
  if (id.is_string() && text_allowed) {
    auto number = zor_core::json::parse_value(id.get_ref<const std::string&>());
    if (number.has_value() && number->is_number()) return reply_id_number(*number, false);
  }
  return std::nullopt;
}

std::string to_line(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

McpClientError failed(std::string message) {
  return McpClientError{McpClientError::Kind::kFailed, std::move(message)};
}

std::string error_reply_text(const json& error) {
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
    auto code = error.find("code");
    if (code != error.end() && code->is_number_integer()) {
      return "error code " + std::to_string(code->get<int64_t>());
    }
  }
  return "error reply without a message";
}

std::optional<std::string> string_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Blocks SIGPIPE in this thread while it lives; a SIGPIPE raised meanwhile by a write to a
// closed pipe is taken back out unless one was pending before.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void note_raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

McpClient::McpClient(std::unique_ptr<zor_core::process::Child> child)
    : child_(std::move(child)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      // Nobody has reaped the child yet, so its id still names it; a pidfd is close-on-exec.
      pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, child_->pid(), 0))) {
  reader_ = std::jthread([this](std::stop_token stop) { read_loop(stop); });
}

McpClient::~McpClient() {
  cancel();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

void McpClient::cancel() {
  zor_core::MutexLock lock(cancel_mu_);
  if (reader_.joinable()) {
    reader_.request_stop();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    reader_.join();
  }
  child_->kill_group();
  end("MCP client cancelled", false);
}

void McpClient::on_ended(std::function<void(const std::string& reason)> callback) {
  std::optional<std::string> reason;
  {
    zor_core::MutexLock lock(mu_);
    if (!ended_) {
      on_ended_ = std::move(callback);
      return;
    }
    if (ended_by_itself_) reason = *ended_;
  }
  if (reason) callback(*reason);
}

void McpClient::end(std::string reason, bool by_itself) {
  std::map<int64_t, Pending> pending;
  std::function<void(const std::string&)> callback;
  {
    zor_core::MutexLock lock(mu_);
    if (!ended_) {
      ended_ = reason;
      ended_by_itself_ = by_itself;
      if (by_itself) callback = std::move(on_ended_);
    }
    on_ended_ = nullptr;
    reason = *ended_;
    pending.swap(pending_);
  }
  // The callback first: a caller whose request fails here then finds its status already told.
  if (callback) callback(reason);
  for (auto& [id, waiting] : pending) std::move(waiting.sender).send(failed(reason));
}

McpClientResult<void> McpClient::write_line(const std::string& line, Deadline deadline,
                                            const std::stop_token& stop) {
  if (!write_mu_.try_lock_until(deadline)) {
    return McpClientError{McpClientError::Kind::kTimedOut, "MCP write timed out"};
  }
  zor_core::AdoptedLock lock(write_mu_);
  SigpipeGuard sigpipe;
  size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(child_->stdin_fd(), line.data() + written, line.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      sigpipe.note_raised();
      auto exit = child_->wait_exit(kExitWait);
      return failed(exit ? "MCP server closed its input (" + *exit + ")"
                         : "MCP server closed its input");
    }
    if (n < 0 && errno != EAGAIN)
      return failed(std::string("MCP write failed: ") + strerror(errno));
    auto now = Clock::now();
    bool out_of_time = now >= deadline;
    if (out_of_time || stop.stop_requested()) {
      // Half a line on the wire leaves no way to frame the next message.
      if (written > 0) end("MCP server stopped reading its input");
      if (out_of_time)
        return McpClientError{McpClientError::Kind::kTimedOut, "MCP write timed out"};
      return McpClientError{McpClientError::Kind::kStopped, "stopped"};
    }
    auto slice = std::min<Clock::duration>(deadline - now, kWriteSlice);
    pollfd fd{child_->stdin_fd(), POLLOUT, 0};
    ::poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
  }
  return {};
}

McpClientResult<json> McpClient::request(std::string_view method, json params, Deadline deadline,
                                         std::stop_token stop) {
  auto [sender, receiver] = zor_core::sync::oneshot<Reply>();
  int64_t id = 0;
  {
    zor_core::MutexLock lock(mu_);
    if (ended_) return failed(*ended_);
    id = next_id_++;
    pending_.emplace(id, Pending{std::move(sender), method == "initialize"});
  }
  json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);

  auto give_up = [&](McpClientError error) -> McpClientResult<json> {
    bool was_pending = false;
    {
      zor_core::MutexLock lock(mu_);
      was_pending = pending_.erase(id) > 0;
      if (was_pending) given_up_.insert(id);
    }
    if (was_pending && error.kind != McpClientError::Kind::kFailed) {
      json cancelled = {{"jsonrpc", "2.0"},
                        {"method", "notifications/cancelled"},
                        {"params",
                         {{"requestId", id},
                          {"reason", error.kind == McpClientError::Kind::kTimedOut
                                         ? "timed out"
                                         : "cancelled by the client"}}}};
      (void)write_line(to_line(cancelled), Clock::now() + kHousekeepingWrite, {});  // failed anyway
    }
    return error;
  };

  if (auto sent = write_line(to_line(message), deadline, stop); !sent.has_value()) {
    return give_up(sent.error());
  }
  auto reply = receiver.wait_for(deadline - Clock::now(), stop);
  if (reply.has_value()) return std::move(*reply);
  switch (reply.error()) {
    case zor_core::sync::WaitError::kTimeout:
      return give_up({McpClientError::Kind::kTimedOut, "MCP request timed out"});
    case zor_core::sync::WaitError::kStopped:
      return give_up({McpClientError::Kind::kStopped, "stopped"});
    case zor_core::sync::WaitError::kClosed:
      break;
  }
  zor_core::MutexLock lock(mu_);
  return failed(ended_.value_or("MCP client ended"));
}

McpClientResult<void> McpClient::notify(std::string_view method, json params, Deadline deadline) {
  {
    zor_core::MutexLock lock(mu_);
    if (ended_) return failed(*ended_);
  }
  json message = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  return write_line(to_line(message), deadline, {});
}

McpClientResult<McpServerInfo> McpClient::initialize(Deadline deadline, std::stop_token stop) {
  json params = {{"protocolVersion", kProtocolVersion},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", kClientName}, {"version", ZOR_VERSION}}}};
  auto result = request("initialize", std::move(params), deadline, stop);
  if (!result.has_value()) return result.error();
  if (!result->is_object()) return failed("initialize result is not an object");
  McpServerInfo info;
  // The version the server answers is taken as it is.
  info.protocol_version = string_member(*result, "protocolVersion").value_or("");
  if (auto server = result->find("serverInfo"); server != result->end()) {
    info.name = string_member(*server, "name");
    info.version = string_member(*server, "version");
  }
  if (auto sent = notify("notifications/initialized", nullptr, deadline); !sent.has_value()) {
    return sent.error();
  }
  return info;
}

McpClientResult<std::vector<json>> McpClient::list_tools(Deadline deadline, std::stop_token stop) {
  std::vector<json> tools;
  std::optional<std::string> cursor;
  size_t pages = 0;
  do {
    if (pages++ == kMaxToolPages) return failed(std::string(kTooManyToolPages));
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    auto page = request("tools/list", std::move(params), deadline, stop);
    if (!page.has_value()) return page.error();
    auto listed = page->is_object() ? page->find("tools") : page->end();
    if (!page->is_object() || listed == page->end() || !listed->is_array()) {
      return failed("tools/list result has no tools array");
    }
    if (listed->size() > kMaxListedTools - tools.size()) return failed(std::string(kTooManyTools));
    for (json& tool : *listed) tools.push_back(std::move(tool));
    cursor = string_member(*page, "nextCursor");
  } while (cursor);
  return tools;
}

McpClientResult<json> McpClient::call_tool(std::string_view name, json arguments, Deadline deadline,
                                           std::stop_token stop) {
  json params = {{"name", name}, {"arguments", std::move(arguments)}};
  auto result = request("tools/call", std::move(params), deadline, stop);
  if (result.has_value() && !result->is_object())
    return failed("tools/call result is not an object");
  return result;
}

void McpClient::handle_line(std::string_view line, const std::stop_token& stop) {
  auto parsed = zor_core::json::parse_value(line);
  const json* message = parsed.has_value() && parsed->is_object() ? &*parsed : nullptr;
  if (message != nullptr) {
    auto method = message->find("method");
    auto id = message->find("id");
    bool has_id = id != message->end() && !id->is_null();
    if (method != message->end() && method->is_string()) {
      if (!has_id) return;  // notifications need nothing from us
      json reply = {{"jsonrpc", "2.0"}, {"id", *id}};
      if (method->get<std::string>() == "ping") {
        reply["result"] = json::object();
      } else {
        reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
      }
      (void)write_line(to_line(reply), Clock::now() + kHousekeepingWrite, stop);  // best effort
      return;
    }
    auto result = message->find("result");
    auto error = message->find("error");
    if (has_id && (result != message->end() || error != message->end())) {
      const std::optional<int64_t> number = reply_id_number(*id);
      std::optional<zor_core::sync::OneshotSender<Reply>> sender;
      bool late = false;
      std::vector<std::pair<int64_t, Pending>> confused;
      {
        zor_core::MutexLock lock(mu_);
        auto it = number ? pending_.find(*number) : pending_.end();
        // A server that writes replies before it is asked cannot pass one off as the answer.
        if (it != pending_.end() && it->second.initialize && error == message->end() &&
            !is_initialize_result(*result)) {
          it = pending_.end();
        }
        if (it != pending_.end()) {
          sender.emplace(std::move(it->second.sender));
          pending_.erase(it);
        } else if (number) {
          late = given_up_.erase(*number) > 0;
          // A second answer to a request already answered: the server mixes its ids up, and a
          // call still waiting may have had its answer under that id. Each fails now rather
          // than at its deadline; the server stays up for later calls.
          if (!late && *number > 0 && *number < next_id_ && pending_.count(*number) == 0) {
            for (auto waiting = pending_.begin(); waiting != pending_.end();) {
              if (waiting->second.initialize) {
                ++waiting;
                continue;
              }
              // Its own answer, should it still come, is dropped quietly.
              given_up_.insert(waiting->first);
              confused.emplace_back(waiting->first, std::move(waiting->second));
              waiting = pending_.erase(waiting);
            }
          }
        }
      }
      if (late) return;  // its request has given up
      for (auto& [waiting_id, waiting] : confused) {
        std::move(waiting.sender)
            .send(failed(fmt::format("MCP server answered request {} twice, so its answer to "
                                     "this call cannot be told apart",
                                     *number)));
      }
      if (!sender) {
        // A second answer, an id never sent, a reply before any request: the requests still
        // waiting are not its, so it is dropped and the server stays up.
        zor_core::log::warn(
            kLogTarget, "MCP server sent a reply that matches no request; dropped",
            {zor_core::log::text("id", zor_core::text::lossy_utf8(zor_core::text::take_chars(
                                           id->dump(), kLoggedLineChars)))});
        return;
      }
      if (error != message->end()) {
        std::move(*sender).send(failed(error_reply_text(*error)));
      } else {
        std::move(*sender).send(std::move(*result));
      }
      return;
    }
  }
  zor_core::log::debug(
      kLogTarget, "MCP server sent a line that is not a JSON-RPC message",
      {zor_core::log::text(
          "line", zor_core::text::lossy_utf8(zor_core::text::take_chars(line, kLoggedLineChars)))});
}

bool McpClient::take_output(std::string_view chunk, const std::stop_token& stop) {
  output_.append(chunk);
  size_t start = 0;
  bool overlong = false;
  for (size_t lf = output_.find('\n', scanned_); lf != std::string::npos;
       lf = output_.find('\n', start)) {
    std::string_view line(output_.data() + start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
      overlong = true;
      break;
    }
    handle_line(line, stop);
    start = lf + 1;
  }
  output_.erase(0, start);
  scanned_ = output_.size();
  // A line feed stays in the buffer only behind an overlong line, so the buffer is not searched
  // again: a search per chunk made a long line cost time in the square of its length.
  return !overlong && output_.size() <= kMaxLineBytes;
}

void McpClient::read_loop(std::stop_token stop) {
  std::vector<char> chunk(kReadChunk);
  while (!stop.stop_requested()) {
    pollfd fds[3] = {{child_->stdout_fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    const nfds_t watched = pidfd_ >= 0 ? 3 : 2;
    if (::poll(fds, watched, -1) < 0) {
      if (errno == EINTR) continue;
      end(std::string("MCP read failed: ") + strerror(errno));
      return;
    }
    if (stop.stop_requested()) return;
    // Once the process has ended, what is in the pipe is read to its end; a helper the server
    // started may hold the pipe open (and write on), so the end of output may never come.
    const bool exited = watched == 3 && (fds[2].revents & (POLLIN | POLLHUP)) != 0;
    size_t budget = kMaxLineBytes;
    for (;;) {
      ssize_t n = ::read(child_->stdout_fd(), chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        end(std::string("MCP read failed: ") + strerror(errno));
        return;
      }
      if (n == 0) {
        auto exit = child_->wait_exit(kExitWait);
        end(exit ? "MCP server closed its output (" + *exit + ")" : "MCP server closed its output");
        return;
      }
      if (!take_output(std::string_view(chunk.data(), static_cast<size_t>(n)), stop)) {
        child_->kill_group();
        end("MCP server sent a line over 64 MiB");
        return;
      }
      if (!exited || static_cast<size_t>(n) >= budget) break;
      budget -= static_cast<size_t>(n);
    }
    if (exited) {
      // Reaping it also ends what is left of its group.
      auto exit = child_->wait_exit(kExitWait);
      end(exit ? "MCP server exited (" + *exit + ")" : "MCP server exited");
      return;
    }
  }
}

}  // namespace tarn_agent::infra::mcp
