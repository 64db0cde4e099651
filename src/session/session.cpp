#include "session/session.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "ipc/event_payloads.h"
#include "session/turn_context.h"
#include "session/turn_outcome.h"
#include "util/log.h"

namespace tarn_agent::session {

namespace log = zor_core::log;

std::optional<std::uint64_t> configured_context_window(const infra::settings::Settings& settings,
                                                       std::string_view model, std::stop_token) {
  auto it = settings.context_windows.find(std::string(model));
  if (it == settings.context_windows.end() || it->second == 0) return std::nullopt;
  return it->second;
}

namespace {

void session_turn_task(const SessionContext& context,
                       zor_core::sync::Receiver<TurnRequest> receiver,
                       const std::shared_ptr<zor_core::sync::CancelSlot>& cancel_slot,
                       const std::shared_ptr<std::atomic<bool>>& busy,
                       const std::shared_ptr<std::atomic<bool>>& ended, const TurnRunner& runner,
                       const std::function<void()>& on_turn_end, std::stop_token shutdown) {
  while (auto request = receiver.pop(shutdown)) {
    std::stop_source turn_stop;
    cancel_slot->set(turn_stop);
    std::stop_callback forward(shutdown, [&turn_stop] { turn_stop.request_stop(); });
    // Read after the slot is set: end_conversation sets the flag before it cancels the slot, so
    // a turn is either dropped here or cancelled by it.
    if (ended->load() || shutdown.stop_requested()) {
      request.reset();
      if (on_turn_end) on_turn_end();
      continue;
    }
    (void)ipc::emit_payload(*context.app, ipc::kSessionAcceptedEvent,
                            ipc::SessionAcceptedPayload{context.conv_id});
    busy->store(true);
    try {
      runner(context, *request, turn_stop.get_token());
    } catch (const std::exception& e) {
      log::error(kSessionLogTarget, kTurnFault,
                 {log::text("conv_id", context.conv_id), log::text("error", e.what())});
      emit_chat_error(*context.app, *context.store, context.conv_id,
                      std::string(kTurnFault) + ": " + e.what());
    } catch (...) {
      log::error(kSessionLogTarget, kTurnFault, {log::text("conv_id", context.conv_id)});
      emit_chat_error(*context.app, *context.store, context.conv_id, kTurnFault);
    }
    busy->store(false);
    request.reset();
    if (on_turn_end) on_turn_end();
  }
}

}  // namespace

SessionHandle spawn_session(SessionContext context, TurnRunner runner,
                            std::function<void()> on_turn_end, infra::ThreadGroup* threads) {
  auto [sender, receiver] = zor_core::sync::bounded<TurnRequest>(kTurnQueueCapacity);
  auto cancel_slot = std::make_shared<zor_core::sync::CancelSlot>();
  cancel_slot->set(std::stop_source());
  auto busy = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<infra::ThreadGroup> own;
  if (!threads) {
    own = std::make_shared<infra::ThreadGroup>();
    threads = own.get();
  }
  // The receiver is shared so the body stays copyable; only the thread pops from it.
  auto shared_receiver =
      std::make_shared<zor_core::sync::Receiver<TurnRequest>>(std::move(receiver));
  const bool started = threads->spawn([context = std::move(context), shared_receiver, cancel_slot,
                                       busy, ended, runner = std::move(runner),
                                       on_turn_end = std::move(on_turn_end)](std::stop_token stop) {
    session_turn_task(context, std::move(*shared_receiver), cancel_slot, busy, ended, runner,
                      on_turn_end, stop);
  });
  // A group that is stopping runs no session: its queue is closed at once.
  if (!started) shared_receiver.reset();
  return SessionHandle{std::move(sender), std::move(cancel_slot), std::move(busy), std::move(ended),
                       std::move(own)};
}

zor_core::Result<void, std::string> submit_turn(zor_core::store::Store& store,
                                                zor_core::sync::Sender<TurnRequest>& sender,
                                                std::string_view conv_id, std::string_view text) {
  auto permit = sender.try_reserve();
  if (!permit) {
    return std::string(permit.error() == zor_core::sync::SendError::kFull ? kQueueFull
                                                                          : kQueueClosed);
  }
  auto message =
      zor_core::store::add_plain_message(store, conv_id, zor_core::store::Author::kUser, text);
  if (!message) return message.error().display();  // the permit gives its place back
  if (!std::move(permit.value()).send(std::move(message.value()))) return std::string(kQueueClosed);
  return {};
}

zor_core::Result<void, std::string> SessionMap::start_turn(
    std::string_view conv_id, std::string_view text,
    const std::function<SessionContext()>& make_context, const TurnRunner& runner) {
  const std::string key(conv_id);
  std::optional<zor_core::sync::Sender<TurnRequest>> sender;
  std::shared_ptr<zor_core::store::Store> store;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) return std::string(kQueueClosed);
    auto it = shared_->sessions.find(key);
    if (it == shared_->sessions.end()) {
      SessionContext context = make_context();
      auto entry_store = context.store;
      const std::uint64_t entry_generation = shared_->next_generation++;
      std::weak_ptr<Shared> weak = shared_;
      Entry entry{spawn_session(
                      std::move(context), runner,
                      [weak, key, entry_generation] {
                        if (auto shared = weak.lock()) turn_ended(*shared, key, entry_generation);
                      },
                      &threads_),
                  std::move(entry_store), 0, false, entry_generation};
      it = shared_->sessions.emplace(key, std::move(entry)).first;
    } else if (it->second.handle.ended->load()) {
      // Its conversation is leaving; a message stored now would never run.
      return std::string(kQueueClosed);
    }
    // Counted under the lock, so a retired session never leaves while this submission is in
    // flight, and no submission lands in a session that left.
    ++it->second.queued;
    sender = it->second.handle.turn_sender;
    store = it->second.store;
    generation = it->second.generation;
  }
  auto submitted = submit_turn(*store, *sender, conv_id, text);
  sender.reset();
  if (!submitted) turn_ended(*shared_, key, generation);
  return submitted;
}

void SessionMap::turn_ended(Shared& shared, const std::string& conv_id, std::uint64_t generation) {
  std::lock_guard lock(shared.mu);
  auto it = shared.sessions.find(conv_id);
  if (it == shared.sessions.end() || it->second.generation != generation) return;
  --it->second.queued;
  // The last sender goes with the entry, so the session's loop ends once its queue is empty.
  if (it->second.retired && it->second.queued <= 0) shared.sessions.erase(it);
}

bool SessionMap::cancel_turn(std::string_view conv_id) {
  std::lock_guard lock(shared_->mu);
  auto it = shared_->sessions.find(std::string(conv_id));
  if (it == shared_->sessions.end()) return false;
  it->second.handle.cancel_slot->cancel();
  return true;
}

void SessionMap::end_conversation(std::string_view conv_id) {
  std::lock_guard lock(shared_->mu);
  auto it = shared_->sessions.find(std::string(conv_id));
  if (it == shared_->sessions.end()) return;
  it->second.handle.ended->store(true);
  it->second.handle.cancel_slot->cancel();
  if (it->second.queued <= 0) {
    shared_->sessions.erase(it);
  } else {
    it->second.retired = true;
  }
}

std::vector<std::string> SessionMap::busy_conversations() const {
  std::vector<std::string> out;
  {
    std::lock_guard lock(shared_->mu);
    for (const auto& [conv_id, entry] : shared_->sessions) {
      if (entry.handle.busy->load()) out.push_back(conv_id);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void SessionMap::empty_session_map() {
  std::lock_guard lock(shared_->mu);
  for (auto it = shared_->sessions.begin(); it != shared_->sessions.end();) {
    if (it->second.queued <= 0) {
      it = shared_->sessions.erase(it);
    } else {
      it->second.retired = true;
      ++it;
    }
  }
}

bool SessionMap::shut_down(std::chrono::steady_clock::time_point deadline) {
  std::unordered_map<std::string, Entry> gone;
  {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    for (auto& [conv_id, entry] : shared_->sessions) {
      entry.handle.ended->store(true);
      entry.handle.cancel_slot->cancel();
    }
    gone.swap(shared_->sessions);
  }
  gone.clear();  // the senders go, so each queue closes once drained
  return threads_.stop_and_join(deadline);
}

SessionMap::~SessionMap() { shut_down(std::chrono::steady_clock::time_point::max()); }

size_t SessionMap::size() const {
  std::lock_guard lock(shared_->mu);
  return shared_->sessions.size();
}

}  // namespace tarn_agent::session
