// Sessions: one long-lived thread per conversation, owned by the session map, that runs its
// queued turns one after another, in submission order. A submission stores the user's message at
// once and queues it (at most 64 wait); it never waits for the session. The session map of the
// application state holds one handle per conversation; every change of what sessions are built
// from empties it through empty_session_map (or, for some conversations only,
// retire_conversations), which removes idle sessions and retires busy ones. A retired session
// finishes its running and queued turns with its old context and stays reachable by cancel and
// status until then; the next submission for its conversation gets a new session, built anew,
// whose first turn starts only once the retired one has finished, so two turns of one
// conversation never overlap.
//
// Lock order: the session-map lock before a session's cancel-slot lock. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "infra/settings/settings.h"
#include "infra/thread_group.h"
#include "ipc/app_handle.h"
#include "llm/openai_compat.h"
#include "session/turn_services.h"
#include "store/db.h"
#include "store/messages.h"
#include "tools/documents/cache.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/sync.h"

namespace tarn_agent::infra::mcp {
class McpRegistry;
}

namespace tarn_agent::session {

inline constexpr size_t kTurnQueueCapacity = 64;
inline constexpr std::string_view kQueueFull = "no available capacity";
inline constexpr std::string_view kQueueClosed = "channel closed";
inline constexpr std::string_view kTurnFault = "turn ended by an internal fault";
// The user's message could not be stored (so it is not queued); {} is the store error's text.
inline constexpr std::string_view kMessageNotSaved = "メッセージを保存できませんでした: {}";

using TurnRequest = zor_core::store::Message;

// The context-window figure for a model under a settings snapshot; absent when unknown.
using ContextWindowProbe = std::function<std::optional<std::uint64_t>(
    const infra::settings::Settings&, std::string_view model, std::stop_token)>;
// A positive context_windows entry of the model, else absent.
std::optional<std::uint64_t> configured_context_window(const infra::settings::Settings& settings,
                                                       std::string_view model, std::stop_token);

// What a session is built from; fixed for its life.
struct SessionContext {
  std::shared_ptr<ipc::AppHandle> app;
  TurnServices services;  // the store is services.store
  std::shared_ptr<const zor_core::llm::OpenAiCompatClient> client = nullptr;
  std::string conv_id{};
  infra::settings::Settings settings{};
  std::shared_ptr<infra::mcp::McpRegistry> mcp = nullptr;  // may be null: no MCP tools
  ContextWindowProbe probe = configured_context_window;
  // The process's document reader; null: documents cannot be read.
  std::shared_ptr<zor_core::tools::DocumentReader> documents = nullptr;
};

struct SessionHandle {
  zor_core::sync::Sender<TurnRequest> turn_sender;
  std::shared_ptr<zor_core::sync::CancelSlot> cancel_slot;
  std::shared_ptr<std::atomic<bool>> busy;
  // Set when the conversation is gone: the session runs no further turn, queued ones are dropped.
  std::shared_ptr<std::atomic<bool>> ended;
  // Ready once the session's loop has ended (its last turn run, every sender gone).
  std::shared_future<void> finished;
  // The session's own thread group when spawn_session was given none; joined when the last copy
  // of the handle goes.
  std::shared_ptr<infra::ThreadGroup> own_thread;
};

// Runs one turn; every outcome is reported inside. Replaceable for tests of the queue.
using TurnRunner = std::function<void(const SessionContext&, const TurnRequest&, std::stop_token)>;

// Starts the session thread in `threads` and returns its handle; the map is not touched. The
// thread ends when its queue closes and is drained, or when the group is stopped (the running
// turn cancelled, queued ones dropped). `on_turn_end` runs after each turn with busy already
// false (the map uses it to let a retired session leave). With `after` valid, the first turn
// waits until it is ready (the session that ran this conversation before). Null `threads`: a
// group of its own that lives as long as the handle's copies.
SessionHandle spawn_session(SessionContext context, TurnRunner runner,
                            std::function<void()> on_turn_end = {},
                            std::shared_future<void> after = {},
                            infra::ThreadGroup* threads = nullptr);

// Reserve a place (kQueueFull / kQueueClosed), store the message (kMessageNotSaved with the
// store error's text, the place given back), send it.
zor_core::Result<void, std::string> submit_turn(zor_core::store::Store& store,
                                                zor_core::sync::Sender<TurnRequest>& sender,
                                                std::string_view conv_id, std::string_view text);

// The application state's map of sessions.
class SessionMap {
 public:
  // Submits to the conversation's session, spawning one from make_context() when there is none
  // or when it is retired (the new one runs after it).
  zor_core::Result<void, std::string> start_turn(
      std::string_view conv_id, std::string_view text,
      const std::function<SessionContext()>& make_context, const TurnRunner& runner);
  // Cancels the running turn's token; false for an unknown conversation. Queued turns still run.
  bool cancel_turn(std::string_view conv_id);
  // For a conversation about to leave the store: cancels the running turn and drops the queued
  // ones unrun (their user rows stay as stored), and the session leaves once idle.
  void end_conversation(std::string_view conv_id);
  // The conversations whose session runs a turn, sorted.
  std::vector<std::string> busy_conversations() const;
  // Removes idle sessions, retires the others.
  void empty_session_map();
  // The same for these conversations' sessions only.
  void retire_conversations(const std::vector<std::string>& conv_ids);
  size_t size() const;
  // Quit and restart: every running turn is cancelled, queued ones are dropped unrun, no session
  // starts any more, and the session threads are joined by the deadline; true when all were.
  // The destructor does the same without a deadline.
  bool shut_down(std::chrono::steady_clock::time_point deadline);
  ~SessionMap();

 private:
  // What is left reachable of a retired session that a new one replaced (no sender: its loop
  // ends once its queue is empty).
  struct Predecessor {
    std::shared_ptr<zor_core::sync::CancelSlot> cancel_slot;
    std::shared_ptr<std::atomic<bool>> busy;
    std::shared_ptr<std::atomic<bool>> ended;
    std::shared_future<void> finished;
  };
  struct Entry {
    SessionHandle handle;
    std::shared_ptr<zor_core::store::Store> store;
    int queued = 0;  // submissions in flight, queued or running
    bool retired = false;
    std::uint64_t generation = 0;
    std::vector<Predecessor> predecessors;  // still running, oldest first
  };
  // Shared with the session threads, which may outlive the map.
  struct Shared {
    mutable zor_core::Mutex mu;
    std::unordered_map<std::string, Entry> sessions GUARDED_BY(mu);
    std::uint64_t next_generation GUARDED_BY(mu) = 1;
    bool closed GUARDED_BY(mu) = false;  // shut_down has run.
  };
  static void turn_ended(Shared& shared, const std::string& conv_id, std::uint64_t generation);
  // Erases an idle entry or marks it retired; the next iterator.
  static std::unordered_map<std::string, Entry>::iterator retire(
      std::unordered_map<std::string, Entry>& sessions,
      std::unordered_map<std::string, Entry>::iterator it);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  infra::ThreadGroup threads_;  // one thread per session
};

}  // namespace tarn_agent::session
