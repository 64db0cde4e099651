#include "session/adapters/approval.h"

#include <fmt/format.h>

#include <utility>

#include "ipc/event_payloads.h"
#include "session/turn_outcome.h"
#include "util/mutex.h"

namespace tarn_agent::session {

void PendingApprovals::insert(const std::string& key, Waiter waiter) {
  Waiter replaced;
  {
    zor_core::MutexLock lock(mu_);
    auto [it, inserted] = entries_.try_emplace(key, waiter);
    if (!inserted) {
      replaced = std::move(it->second);
      it->second = std::move(waiter);
    }
  }
  // The replaced waiter's sender goes here, outside the lock: its wait ends with false.
}

bool PendingApprovals::answer(const std::string& key, bool allow) {
  zor_core::MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  Waiter waiter = std::move(it->second);
  entries_.erase(it);
  // False only when the turn stopped waiting (cancelled): the answer has no one to reach.
  (void)std::move(*waiter).send(allow);
  return true;
}

void PendingApprovals::remove_if_same(const std::string& key, const Waiter& waiter) {
  zor_core::MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second == waiter) entries_.erase(it);
}

size_t PendingApprovals::size() const {
  zor_core::MutexLock lock(mu_);
  return entries_.size();
}

std::string approval_key(std::string_view conv_id, std::string_view call_id) {
  std::string key(conv_id);
  key += '/';
  key += call_id;
  return key;
}

bool request_tool_approval(ipc::AppHandle& app, PendingApprovals& approvals,
                           app::GlobalSettings& settings, std::string_view conv_id,
                           std::string_view call_id, std::string_view tool_name,
                           std::string_view arguments, std::stop_token stop) {
  auto [sender, receiver] = zor_core::sync::oneshot<bool>();
  auto waiter = std::make_shared<zor_core::sync::OneshotSender<bool>>(std::move(sender));
  const std::string key = approval_key(conv_id, call_id);
  approvals.insert(key, waiter);
  ipc::emit_payload(app, ipc::kToolApprovalEvent,
                    ipc::ToolApprovalPayload{std::string(conv_id), key, std::string(tool_name),
                                             std::string(arguments)});
  show_notification(app, settings, kNotifyApprovalTitle,
                    fmt::format(kApprovalBodyFormat, tool_name));
  app.play_sound(ipc::SoundCue::Approval);
  // The map holds the only sender, so a replaced entry ends this wait.
  const std::weak_ptr<zor_core::sync::OneshotSender<bool>> mine = waiter;
  waiter.reset();
  auto answer = receiver.wait(stop);
  if (answer) return answer.value();
  // A stopped wait leaves no entry behind; one that replaced ours is not touched.
  if (auto still = mine.lock()) approvals.remove_if_same(key, still);
  return false;
}

void respond_tool_approval(ipc::AppHandle& app, PendingApprovals& approvals,
                           std::string_view call_id, bool allow) {
  app.stop_sound();
  approvals.answer(std::string(call_id), allow);
}

}  // namespace tarn_agent::session
