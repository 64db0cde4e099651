// Tool approvals of interactive sessions: a waiting call is parked in the pending-approvals map
// under "<conversation id>/<call id>" (call ids such as "call_0" repeat across conversations),
// the page is told with tool:approval carrying that key as its call_id, and the answer comes
// back through respond_tool_approval. The map's lock is held only to insert, remove or send,
// never across the wait. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ipc/app_handle.h"
#include "util/mutex.h"
#include "util/sync.h"

namespace tarn_agent::app {
class GlobalSettings;
}

namespace tarn_agent::session {

inline constexpr std::string_view kApprovalBodyFormat = "ツール「{}」の実行には承認が必要です";

// The waiting calls, by key.
class PendingApprovals {
 public:
  using Waiter = std::shared_ptr<zor_core::sync::OneshotSender<bool>>;
  // Replaces (and so drops, answering false) an entry under the same key.
  void insert(const std::string& key, Waiter waiter);
  // Removes the key and sends the answer; false without an entry.
  bool answer(const std::string& key, bool allow);
  // Removes the key only while it still holds this waiter.
  void remove_if_same(const std::string& key, const Waiter& waiter);
  size_t size() const;

 private:
  mutable zor_core::Mutex mu_;
  std::unordered_map<std::string, Waiter> entries_ GUARDED_BY(mu_);
};

std::string approval_key(std::string_view conv_id, std::string_view call_id);

// Parks the call, emits tool:approval, notifies ("tarn-agent 承認待ち"), plays the approval sound
// and waits without a time limit. True only when allowed; a replaced entry or a stopped wait
// gives false, and a stopped wait removes its own entry.
// The call waits in `approvals`; the notification follows `settings`.
bool request_tool_approval(ipc::AppHandle& app, PendingApprovals& approvals,
                           app::GlobalSettings& settings, std::string_view conv_id,
                           std::string_view call_id, std::string_view tool_name,
                           std::string_view arguments, std::stop_token stop);
// Stops the sound, then answers the key's waiter if there is one. Never fails.
void respond_tool_approval(ipc::AppHandle& app, PendingApprovals& approvals,
                           std::string_view call_id, bool allow);

}  // namespace tarn_agent::session
