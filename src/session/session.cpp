/*
 * Runs each conversation's turns one at a time on a thread of its own and keeps the map through
 * which other threads submit, cancel and end them. A submission goes through start_turn, which
 * finds or spawns a session under the map lock and counts itself, then through submit_turn, which
 * stores the message and queues it for the session's loop. The loop reports each request it takes,
 * run or dropped, through a callback to turn_ended, which lowers the count and lets a retired
 * entry leave at zero. The ended flag is set before the cancel slot is triggered, and the loop
 * fills the slot before it reads the flag.
 */
#include "session/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <iterator>
#include <thread>
#include <utility>

#include "ipc/event_payloads.h"
#include "session/turn_context.h"
#include "session/turn_outcome.h"
#include "util/log.h"
#include "util/mutex.h"

namespace tarn_agent::session {

namespace log = zor_core::log;

// The unnamed stop token is there to fit ContextWindowProbe; a map lookup has nothing to
// interrupt. A model listed with 0 gives the same absent result as a model not listed.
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
                       const std::function<void()>& on_turn_end, std::shared_future<void> after,
                       std::stop_token shutdown) {
  while (auto request = receiver.pop(shutdown)) {
    // The conversation's earlier session runs its last turns first (a shutdown stops it too).
    if (after.valid()) {
      // This wait comes before the turn sets its own stop source, so a cancel during it reaches
      // the earlier session's turn and not the request held here.
      after.wait();
      // Makes valid() false, so the later turns of this session skip the wait.
      after = {};
    }
    std::stop_source turn_stop;
    cancel_slot->set(turn_stop);
    // If shutdown was already requested, the callback runs right here in the constructor. It is
    // declared after turn_stop and so destroyed before it, which keeps the captured reference
    // valid.
    std::stop_callback forward(shutdown, [&turn_stop] { turn_stop.request_stop(); });
    // Read after the slot is set: end_conversation sets the flag before it cancels the slot, so
    // a turn is either dropped here or cancelled by it.
    if (ended->load() || shutdown.stop_requested()) {
      request.reset();
      // A dropped request was counted in start_turn like one that runs. Without this call the
      // count would never reach zero and a retired entry would stay in the map.
      if (on_turn_end) on_turn_end();
      continue;
    }
    ipc::emit_payload(*context.app, ipc::kSessionAcceptedEvent,
                      ipc::SessionAcceptedPayload{context.conv_id});
    // Set only past the drop check, so a dropped request never shows its conversation as busy.
    busy->store(true);
    // A fault ends this turn alone: control still reaches the lines that clear busy and give the
    // count back, and the loop takes the next request.
    try {
      runner(context, *request, turn_stop.get_token());
    } catch (const std::exception& e) {
      log::error(kSessionLogTarget, kTurnFault,
                 {log::text("conv_id", context.conv_id), log::text("error", e.what())});
      emit_chat_error(*context.app, context.services.settings, *context.services.store,
                      context.conv_id, std::string(kTurnFault) + ": " + e.what());
    } catch (...) {
      log::error(kSessionLogTarget, kTurnFault, {log::text("conv_id", context.conv_id)});
      emit_chat_error(*context.app, context.services.settings, *context.services.store,
                      context.conv_id, kTurnFault);
    }
    busy->store(false);
    request.reset();
    if (on_turn_end) on_turn_end();
  }
}

}  // namespace

SessionHandle spawn_session(SessionContext context, TurnRunner runner,
                            std::function<void()> on_turn_end, std::shared_future<void> after,
                            infra::ThreadGroup* threads) {
  auto [sender, receiver] = zor_core::sync::bounded<TurnRequest>(kTurnQueueCapacity);
  auto cancel_slot = std::make_shared<zor_core::sync::CancelSlot>();
  cancel_slot->set(std::stop_source());
  auto busy = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Filled only when the caller gave no group; the returned handle then owns it. For sessions of
  // the map it stays null, so destroying an entry joins no thread.
  std::shared_ptr<infra::ThreadGroup> own;
  if (!threads) {
    own = std::make_shared<infra::ThreadGroup>();
    threads = own.get();
  }
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> finished = done->get_future().share();
  // The receiver is shared so the body stays copyable; only the thread pops from it.
  auto shared_receiver =
      std::make_shared<zor_core::sync::Receiver<TurnRequest>>(std::move(receiver));
  const bool started =
      threads->spawn([context = std::move(context), shared_receiver, cancel_slot, busy, ended,
                      runner = std::move(runner), on_turn_end = std::move(on_turn_end),
                      after = std::move(after), done](std::stop_token stop) {
        session_turn_task(context, std::move(*shared_receiver), cancel_slot, busy, ended, runner,
                          on_turn_end, after, stop);
        // The loop has returned and its receiver is gone, so a successor waiting on this future
        // starts after the last turn.
        done->set_value();
      });
  // A group that is stopping runs no session: its queue is closed at once.
  if (!started) {
    shared_receiver.reset();
    // No thread will do it, and a session given this future as its predecessor would otherwise
    // wait forever.
    done->set_value();
  }
  return SessionHandle{std::move(sender), std::move(cancel_slot), std::move(busy),
                       std::move(ended),  std::move(finished),    std::move(own)};
}

zor_core::Result<void, std::string> submit_turn(zor_core::store::Store& store,
                                                zor_core::sync::Sender<TurnRequest>& sender,
                                                std::string_view conv_id, std::string_view text) {
  // Reserving comes before storing, so a full or closed queue refuses the message before any row
  // is written for it.
  auto permit = sender.try_reserve();
  if (!permit) {
    return std::string(permit.error() == zor_core::sync::SendError::kFull ? kQueueFull
                                                                          : kQueueClosed);
  }
  auto message =
      zor_core::store::add_plain_message(store, conv_id, zor_core::store::Author::kUser, text);
  if (!message) {  // the permit gives its place back
    return fmt::format(kMessageNotSaved, message.error().display());
  }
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
    zor_core::MutexLock lock(shared_->mu);
    // shut_down sets the flag under this same lock, so no session can be added to the map after it
    // has emptied it.
    if (shared_->closed) return std::string(kQueueClosed);
    auto it = shared_->sessions.find(key);
    if (it != shared_->sessions.end() && it->second.handle.ended->load()) {
      // Its conversation is leaving; a message stored now would never run.
      return std::string(kQueueClosed);
    }
    if (it == shared_->sessions.end() || it->second.retired) {
      // A retired session was built before the change that retired it: this message gets a new
      // session, which waits for the old one. Dropping the old entry drops its sender, so the
      // old loop ends after what was queued before.
      std::vector<Predecessor> predecessors;
      std::shared_future<void> after;
      if (it != shared_->sessions.end()) {
        Entry& old = it->second;
        predecessors = std::move(old.predecessors);
        // The zero wait only polls. Predecessors that have finished are dropped here, so the list
        // does not grow with each replacement.
        std::erase_if(predecessors, [](const Predecessor& p) {
          return p.finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        predecessors.push_back(Predecessor{old.handle.cancel_slot, old.handle.busy,
                                           old.handle.ended, old.handle.finished});
        // Waiting for the direct predecessor is enough, since that one waited for its own. If A
        // was replaced by B and B now by C, C waits for B alone, while its list holds B, and A too
        // if still running, so that cancel reaches both.
        after = old.handle.finished;
        shared_->sessions.erase(it);
      }
      SessionContext context = make_context();
      // Copied out now because the context is moved into the session below.
      auto entry_store = context.services.store;
      // Tells apart sessions that share a conversation id. If generation 1 is replaced with two
      // turns left, their callbacks arrive with 1, find an entry of generation 2 and leave its
      // count alone.
      const std::uint64_t entry_generation = shared_->next_generation++;
      // A weak pointer, so a callback that comes after the map is gone finds nothing and does
      // nothing.
      std::weak_ptr<Shared> weak = shared_;
      Entry entry{spawn_session(
                      std::move(context), runner,
                      [weak, key, entry_generation] {
                        if (auto shared = weak.lock()) turn_ended(*shared, key, entry_generation);
                      },
                      std::move(after), &threads_),
                  std::move(entry_store),
                  0,
                  false,
                  entry_generation,
                  std::move(predecessors)};
      it = shared_->sessions.emplace(key, std::move(entry)).first;
    }
    // Counted under the lock, so a retired session never leaves while this submission is in
    // flight, and no submission lands in a session that left.
    ++it->second.queued;
    // The copies let the message be stored and sent after the lock is released, so a slow store
    // write does not hold up cancel or status for other conversations.
    sender = it->second.handle.turn_sender;
    store = it->second.store;
    generation = it->second.generation;
  }
  auto submitted = submit_turn(*store, *sender, conv_id, text);
  // Released before the count is given back: if that erases a retired entry, no sender held here
  // keeps its loop alive.
  sender.reset();
  // A refused submission never reaches the loop, so no callback will lower its count.
  if (!submitted) turn_ended(*shared_, key, generation);
  return submitted;
}

// Runs on the session's thread after a turn, or on the submitter's after a refusal. A missing
// entry or another generation means the session was already replaced or removed, and nothing is
// left to count.
void SessionMap::turn_ended(Shared& shared, const std::string& conv_id, std::uint64_t generation) {
  zor_core::MutexLock lock(shared.mu);
  auto it = shared.sessions.find(conv_id);
  if (it == shared.sessions.end() || it->second.generation != generation) return;
  --it->second.queued;
  // The last sender goes with the entry, so the session's loop ends once its queue is empty.
  if (it->second.retired && it->second.queued <= 0) shared.sessions.erase(it);
}

// True means that the conversation has a session, not that a turn was running; an idle one answers
// true as well.
bool SessionMap::cancel_turn(std::string_view conv_id) {
  zor_core::MutexLock lock(shared_->mu);
  auto it = shared_->sessions.find(std::string(conv_id));
  if (it == shared_->sessions.end()) return false;
  // The turn that runs may be a retired session's, which the new one waits for.
  for (const Predecessor& earlier : it->second.predecessors) earlier.cancel_slot->cancel();
  it->second.handle.cancel_slot->cancel();
  return true;
}

void SessionMap::end_conversation(std::string_view conv_id) {
  zor_core::MutexLock lock(shared_->mu);
  auto it = shared_->sessions.find(std::string(conv_id));
  if (it == shared_->sessions.end()) return;
  for (const Predecessor& earlier : it->second.predecessors) {
    earlier.ended->store(true);
    earlier.cancel_slot->cancel();
  }
  it->second.handle.ended->store(true);
  it->second.handle.cancel_slot->cancel();
  if (it->second.queued <= 0) {
    shared_->sessions.erase(it);
  } else {
    // The entry stays until its requests are counted down: with one running and two queued, it
    // leaves at the third callback. Until then start_turn sees ended and refuses new messages.
    it->second.retired = true;
  }
}

std::vector<std::string> SessionMap::busy_conversations() const {
  std::vector<std::string> out;
  {
    zor_core::MutexLock lock(shared_->mu);
    for (const auto& [conv_id, entry] : shared_->sessions) {
      bool busy = entry.handle.busy->load();
      // A replaced session may still be running while the new one waits, and the conversation is
      // then listed once.
      for (const Predecessor& earlier : entry.predecessors) busy = busy || earlier.busy->load();
      if (busy) out.push_back(conv_id);
    }
  }
  // The hash map has no useful order; the sort works on the copy, outside the lock.
  std::sort(out.begin(), out.end());
  return out;
}

std::unordered_map<std::string, SessionMap::Entry>::iterator SessionMap::retire(
    std::unordered_map<std::string, Entry>& sessions,
    std::unordered_map<std::string, Entry>::iterator it) {
  // The count includes the running turn, so zero means idle. Erasing returns the next iterator,
  // which lets the caller go on with its loop.
  if (it->second.queued <= 0) return sessions.erase(it);
  it->second.retired = true;
  return std::next(it);
}

void SessionMap::empty_session_map() {
  zor_core::MutexLock lock(shared_->mu);
  for (auto it = shared_->sessions.begin(); it != shared_->sessions.end();) {
    it = retire(shared_->sessions, it);
  }
}

void SessionMap::retire_conversations(const std::vector<std::string>& conv_ids) {
  zor_core::MutexLock lock(shared_->mu);
  for (const std::string& conv_id : conv_ids) {
    auto it = shared_->sessions.find(conv_id);
    // An id without a session is skipped, and a repeated id finds its entry gone or marks it
    // retired again.
    if (it != shared_->sessions.end()) retire(shared_->sessions, it);
  }
}

bool SessionMap::shut_down(std::chrono::steady_clock::time_point deadline) {
  std::unordered_map<std::string, Entry> gone;
  {
    zor_core::MutexLock lock(shared_->mu);
    shared_->closed = true;
    for (auto& [conv_id, entry] : shared_->sessions) {
      entry.handle.ended->store(true);
      entry.handle.cancel_slot->cancel();
      for (const Predecessor& earlier : entry.predecessors) {
        earlier.ended->store(true);
        earlier.cancel_slot->cancel();
      }
    }
    // Callbacks from turns still ending find an empty map and return at once.
    gone.swap(shared_->sessions);
  }
  gone.clear();  // the senders go, so each queue closes once drained
  // Called without the map lock, because the threads being joined take it in turn_ended and would
  // otherwise never finish.
  return threads_.stop_and_join(deadline);
}

SessionMap::~SessionMap() { shut_down(std::chrono::steady_clock::time_point::max()); }

// Counts retired entries that are still finishing, but not the predecessors held inside an entry.
size_t SessionMap::size() const {
  zor_core::MutexLock lock(shared_->mu);
  return shared_->sessions.size();
}

}  // namespace tarn_agent::session
