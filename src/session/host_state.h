// The members of the application state that the session host reads and writes: the global
// settings, the conversations' working folders and the confirmed facts (the skills a
// conversation has injected, kept in memory between its turns). Each has its own lock, taken
// only to copy, compare or replace a value.
//
// Stand-in: the application state does not hold these members yet. A HostState is bound to one
// application handle for its lifetime, and host_state(app) finds it. Once the application state
// carries `settings`, `sessions`, `pending_approvals`, `session_cwds` and `confirmed_facts`
// itself, host_state() reads them there.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/core.h"
#include "infra/settings/settings.h"
#include "ipc/app_handle.h"
#include "session/adapters/approval.h"
#include "session/session.h"

namespace tarn_agent::session {

class HostState {
 public:
  // Binds to `app` until destroyed; a second binding of one handle replaces the first.
  explicit HostState(ipc::AppHandle& app, infra::settings::Settings settings = {});
  ~HostState();
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  infra::settings::Settings settings() const;
  void set_settings(infra::settings::Settings settings);

  std::optional<std::string> session_cwd(std::string_view conv_id) const;
  void set_session_cwd(std::string_view conv_id, std::string cwd);

  std::vector<zor_core::agent::InjectedSkill> confirmed_facts(std::string_view conv_id) const;
  void set_confirmed_facts(std::string_view conv_id,
                           std::vector<zor_core::agent::InjectedSkill> facts);

  // Each has its own lock.
  SessionMap sessions;
  PendingApprovals pending_approvals;

 private:
  ipc::AppHandle* const app_;
  mutable std::mutex settings_mu_;
  infra::settings::Settings settings_;  // Guarded by settings_mu_.
  mutable std::mutex cwds_mu_;
  std::unordered_map<std::string, std::string> session_cwds_;  // Guarded by cwds_mu_.
  mutable std::mutex facts_mu_;
  std::unordered_map<std::string, std::vector<zor_core::agent::InjectedSkill>>
      confirmed_facts_;  // Guarded by facts_mu_.
};

// The state bound to `app`; null when none is bound.
HostState* host_state(ipc::AppHandle& app);

}  // namespace tarn_agent::session
