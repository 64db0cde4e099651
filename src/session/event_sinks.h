// The two callbacks of an interactive turn. The token sink keeps every streamed piece in the
// turn's reply buffer, sends it as chat:token at once and, when due, writes the whole buffer to
// the turn's partial-answer file (partial_answer.h). The tool-event sink stores each call
// (a tool_events row when it starts, its trace when it ends) and tells the page with chat:tool
// start, tool:output and chat:tool end; a sub-agent's calls are stored under their parent's row
// and shown nothing. Failed emits are ignored. Both sinks are safe to call from any thread: the
// table's lock is held across a streamed chunk's emit (so one call's chunks keep their order),
// never across a store call.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agent/tool_event.h"
#include "ipc/app_handle.h"
#include "session/partial_answer.h"
#include "store/db.h"
#include "util/mutex.h"

namespace tarn_agent::session {

inline constexpr std::string_view kToolEventWriteFailed =
    "append_tool_event failed — chat:tool event suppressed";
inline constexpr std::string_view kChildToolEventWriteFailed =
    "子のツールイベントを記録できませんでした";
inline constexpr std::string_view kToolTraceWriteFailed = "tool trace write failed";

// Every text piece streamed to the page during one turn, in order.
class ReplyBuffer {
 public:
  void append(std::string_view delta);
  std::string snapshot() const;

 private:
  mutable zor_core::Mutex mu_;
  std::string text_ GUARDED_BY(mu_);
};

struct ToolCallEntry {
  std::string event_id;  // the call's tool_events row
  std::string name;
  std::string args;
  bool output_streamed = false;
};

// The calls of one turn that have started and not finished, by call key: the call id, or
// "<parent key>/<call id>" for a sub-agent's call.
class ToolCallTable {
 public:
  void insert(const std::string& key, ToolCallEntry entry);
  std::optional<ToolCallEntry> take(const std::string& key);
  std::optional<std::string> event_id_of(const std::string& key) const;
  // Marks the entry streamed and runs `emit` with its event id under the lock; false (and
  // nothing run) without an entry.
  template <typename F>
  bool with_streamed(const std::string& key, F&& emit) {
    zor_core::MutexLock lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    it->second.output_streamed = true;
    emit(it->second.event_id);
    return true;
  }

 private:
  mutable zor_core::Mutex mu_;
  std::unordered_map<std::string, ToolCallEntry> entries_ GUARDED_BY(mu_);
};

struct TokenSinkContext {
  std::shared_ptr<ipc::AppHandle> app;
  std::string conv_id;
  std::shared_ptr<ReplyBuffer> reply;
  std::shared_ptr<PartialAnswer> partial;  // null: the streamed text is kept in memory only
};

struct ToolEventSinkContext {
  std::shared_ptr<ipc::AppHandle> app;
  std::string turn_id;  // the stored user message that opened the turn
  std::string conv_id;
  std::shared_ptr<zor_core::store::Store> store;
  std::shared_ptr<ToolCallTable> table;
};

void emit_token(const TokenSinkContext& sink, std::string_view delta);
void emit_tool_event(const ToolEventSinkContext& sink, const zor_core::agent::ToolEvent& event);
// A sub-agent's event under the call `parent_key`: stored only; Output is dropped.
void record_child_tool_event(zor_core::store::Store& store, ToolCallTable& table,
                             std::string_view conv_id, std::string_view turn_id,
                             const std::string& parent_key,
                             const zor_core::agent::ToolEvent& event);

// The sinks as the agent's callbacks (shared callables holding their context).
zor_core::agent::TokenCallback token_sink(TokenSinkContext context);
zor_core::agent::ToolEventCallback tool_event_sink(ToolEventSinkContext context);

// A sub-agent's forwarding sinks are the agent's own: its streamed text arrives here as Output
// of the parent call, its tool events as Child under the parent call's id.

}  // namespace tarn_agent::session
