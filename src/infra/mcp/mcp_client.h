// The MCP client: JSON-RPC 2.0 with a server child over its standard streams, one message per
// line. It owns the child (zor_core::process::Child) and one reader thread that reads the
// server's lines, hands each reply to the request waiting for it, answers the server's own
// requests (`ping` with {}, anything else with -32601) and ignores its notifications.
//
// Requests carry ids 1, 2, 3, ... as the SDK clients send them, so a server that keeps ids in
// 32 bits answers them unchanged. A reply matches the pending request whose id its id reads as:
// the integer itself, a number of the same integral value (1.0, 1e0) or a text holding one
// ("1"). A reply that matches no pending request (a second answer, an id never sent, one
// written before the server was asked) is logged and dropped, and the server stays up; so is an
// answer to `initialize` that is not an initialize result. A second answer to a request also
// fails every call then waiting at once: a server that mixes its ids up may have answered one
// of them under that id, and it would wait out its deadline. Each request waits for its reply
// until its deadline or the caller's stop token; one that ends early leaves the pending map and
// is followed by `notifications/cancelled`, so its late reply is dropped quietly. Writes never
// wait past the request's deadline and never raise SIGPIPE. When the server closes its output, or
// its process exits while a helper it started still holds the output open (seen by a pidfd), or it
// sends a line over 64 MiB, or a write is cut half-way, the client ends: every pending and later
// request fails at once with the reason ("MCP server closed its output (exit code 3)", "MCP server
// exited (exit code 3)").
//
// `tools/list` is followed for at most kMaxToolPages pages and kMaxListedTools tools, within
// the one deadline of the whole listing; a server that would go on fails the listing.
//
// Thread-safe: any number of threads may send requests at once. Destroying the client (or
// cancel()) ends the reader thread, kills the child's whole group and reaps it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/mutex.h"
#include "util/process.h"
#include "util/result.h"
#include "util/sync.h"

namespace tarn_agent::infra::mcp {

inline constexpr std::string_view kLogTarget = "tarn_agent::infra::mcp";
inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr size_t kMaxLineBytes = size_t{64} * 1024 * 1024;
inline constexpr size_t kMaxToolPages = 100;
inline constexpr size_t kMaxListedTools = 10'000;
inline constexpr std::string_view kTooManyToolPages =
    "the server sent more than 100 pages of tools";
inline constexpr std::string_view kTooManyTools = "the server listed more than 10000 tools";

struct McpClientError {
  enum class Kind {
    kTimedOut,  // the deadline passed first
    kStopped,   // the caller's stop token was stopped
    kFailed,    // an error reply, a closed or broken stream, a malformed result
  };
  Kind kind = Kind::kFailed;
  std::string message;
};

template <typename T>
using McpClientResult = zor_core::Result<T, McpClientError>;

// The server information of the initialize result.
struct McpServerInfo {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::string protocol_version;
};

using Deadline = std::chrono::steady_clock::time_point;

class McpClient {
 public:
  explicit McpClient(std::unique_ptr<zor_core::process::Child> child);
  ~McpClient();
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  // One request; the reply's `result`, or the error reply's message as a kFailed error.
  McpClientResult<nlohmann::json> request(std::string_view method, nlohmann::json params,
                                          Deadline deadline, std::stop_token stop = {});
  McpClientResult<void> notify(std::string_view method, nlohmann::json params, Deadline deadline);

  // `initialize` for kProtocolVersion with this application's name and version and empty
  // capabilities, then `notifications/initialized`. The server's answer is kept.
  McpClientResult<McpServerInfo> initialize(Deadline deadline, std::stop_token stop = {});
  // Every tool of `tools/list`, following `nextCursor` until a page has none; more than
  // kMaxToolPages pages or kMaxListedTools tools fail with kTooManyToolPages or kTooManyTools.
  McpClientResult<std::vector<nlohmann::json>> list_tools(Deadline deadline,
                                                          std::stop_token stop = {});
  // The `tools/call` result object.
  McpClientResult<nlohmann::json> call_tool(std::string_view name, nlohmann::json arguments,
                                            Deadline deadline, std::stop_token stop = {});

  // `callback` is called once with the reason when the client ends by itself (the server exited
  // or closed its output, a broken stream), never after cancel(); at once when that has already
  // happened. It runs on the thread that saw the end, with no lock of the client held.
  void on_ended(std::function<void(const std::string& reason)> callback);
  pid_t pid() const { return child_->pid(); }

  // Ends the client now: the reader thread stops and the child's group is killed; every pending
  // and later request fails. Idempotent.
  void cancel();

 private:
  using Reply = McpClientResult<nlohmann::json>;

  void read_loop(std::stop_token stop);
  // Appends what was read and handles every whole line; false when a line is over the limit.
  bool take_output(std::string_view chunk, const std::stop_token& stop);
  void handle_line(std::string_view line, const std::stop_token& stop);
  // Fails every pending request and every later one with `reason`; the first reason stays.
  // `by_itself` (not a cancel) also tells the on_ended callback.
  void end(std::string reason, bool by_itself = true);
  McpClientResult<void> write_line(const std::string& line, Deadline deadline,
                                   const std::stop_token& stop);

  std::unique_ptr<zor_core::process::Child> child_;
  int wake_fd_ = -1;    // eventfd that wakes the reader on cancel
  int pidfd_ = -1;      // readable once the server's process has ended; -1 when unavailable
  std::string output_;  // reader thread only: read output not yet framed into lines
  size_t scanned_ = 0;  // reader thread only: bytes of output_ known to hold no line feed

  mutable zor_core::Mutex mu_;
  struct Pending {
    zor_core::sync::OneshotSender<Reply> sender;
    bool initialize = false;  // its answer must be an initialize result
  };
  int64_t next_id_ GUARDED_BY(mu_) = 1;
  std::map<int64_t, Pending> pending_ GUARDED_BY(mu_);
  std::set<int64_t> given_up_ GUARDED_BY(mu_);  // Their late replies are dropped.
  std::optional<std::string> ended_ GUARDED_BY(mu_);
  bool ended_by_itself_ GUARDED_BY(mu_) = false;
  std::function<void(const std::string&)> on_ended_ GUARDED_BY(mu_);

  zor_core::TimedMutex write_mu_;  // one whole line at a time on the server's input

  zor_core::Mutex cancel_mu_;
  std::jthread reader_;  // last: it starts after every member above exists
};

}  // namespace tarn_agent::infra::mcp
