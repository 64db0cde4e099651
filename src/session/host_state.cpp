/*
 * Maps each application handle to its HostState in one process-wide registry, which the
 * constructor and destructor maintain and host_state() searches. Settings, folders and facts are
 * returned as copies made under their lock, so callers hold no reference into guarded data.
 */
#include "session/host_state.h"

#include <unordered_map>
#include <utility>

namespace tarn_agent::session {
namespace {

std::mutex& registry_mu() {
  static std::mutex mu;
  return mu;
}

std::unordered_map<ipc::AppHandle*, HostState*>& registry() {
  static std::unordered_map<ipc::AppHandle*, HostState*> bound;
  return bound;
}

}  // namespace

HostState::HostState(ipc::AppHandle& app, infra::settings::Settings settings)
    : app_(&app), settings_(std::move(settings)) {
  std::lock_guard lock(registry_mu());
  registry()[app_] = this;
}

HostState::~HostState() {
  std::lock_guard lock(registry_mu());
  auto it = registry().find(app_);
  // A later HostState may have taken over the handle; comparing the pointer keeps the older one's
  // destruction from removing the newer binding.
  if (it != registry().end() && it->second == this) registry().erase(it);
}

infra::settings::Settings HostState::settings() const {
  std::lock_guard lock(settings_mu_);
  return settings_;
}

void HostState::set_settings(infra::settings::Settings settings) {
  std::lock_guard lock(settings_mu_);
  // The swap leaves the old settings in the parameter, which is destroyed after the lock is
  // released.
  std::swap(settings_, settings);
}

std::optional<std::string> HostState::session_cwd(std::string_view conv_id) const {
  std::lock_guard lock(cwds_mu_);
  auto it = session_cwds_.find(std::string(conv_id));
  if (it == session_cwds_.end()) return std::nullopt;
  return it->second;
}

void HostState::set_session_cwd(std::string_view conv_id, std::string cwd) {
  std::lock_guard lock(cwds_mu_);
  session_cwds_[std::string(conv_id)] = std::move(cwd);
}

std::vector<zor_core::agent::InjectedSkill> HostState::confirmed_facts(
    std::string_view conv_id) const {
  std::lock_guard lock(facts_mu_);
  auto it = confirmed_facts_.find(std::string(conv_id));
  if (it == confirmed_facts_.end()) return {};
  return it->second;
}

void HostState::set_confirmed_facts(std::string_view conv_id,
                                    std::vector<zor_core::agent::InjectedSkill> facts) {
  std::lock_guard lock(facts_mu_);
  confirmed_facts_[std::string(conv_id)] = std::move(facts);
}

// The lock covers the lookup only: the returned pointer does not own the state and is valid only
// until that HostState is destroyed.
HostState* host_state(ipc::AppHandle& app) {
  std::lock_guard lock(registry_mu());
  auto it = registry().find(&app);
  return it == registry().end() ? nullptr : it->second;
}

}  // namespace tarn_agent::session
