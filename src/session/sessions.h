// The conversations' sessions and what the process keeps about them in memory: the session map,
// the tool calls waiting for an approval, each conversation's working folder and the skills its
// agent had injected at the end of its last turn. The map and the approvals lock themselves; the
// two tables have a lock each, held only to read, copy, insert or remove.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core.h"
#include "infra/locked.h"
#include "session/adapters/approval.h"
#include "session/session.h"

namespace tarn_agent::session {

// The skills a conversation's agent had injected at the end of its last turn.
using ConfirmedFacts = std::vector<zor_core::agent::InjectedSkill>;

class Sessions {
 public:
  Sessions() : cwds_("session_cwds lock"), confirmed_facts_("confirmed_facts lock") {}
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // The conversation's working folder, when one was chosen.
  std::optional<std::string> cwd(std::string_view conv_id) {
    return cwds_.with([&](const auto& cwds) -> std::optional<std::string> {
      auto it = cwds.find(conv_id);
      if (it == cwds.end()) return std::nullopt;
      return it->second;
    });
  }
  void set_cwd(const std::string& conv_id, std::string folder) {
    cwds_.with([&](auto& cwds) { cwds[conv_id] = std::move(folder); });
  }

  // The skills the conversation's agent had injected at the end of its last turn; none before.
  ConfirmedFacts confirmed_facts(std::string_view conv_id) {
    return confirmed_facts_.with([&](const auto& all) {
      auto it = all.find(conv_id);
      return it == all.end() ? ConfirmedFacts{} : it->second;
    });
  }
  void set_confirmed_facts(const std::string& conv_id, ConfirmedFacts facts) {
    confirmed_facts_.with([&](auto& all) { all[conv_id] = std::move(facts); });
  }

  // "<conversation id>/<call id>" -> the waiting call.
  PendingApprovals approvals;

 private:
  // Keyed by conversation id; std::less<> finds a string_view without a copy.
  infra::Locked<std::map<std::string, std::string, std::less<>>> cwds_;
  infra::Locked<std::map<std::string, ConfirmedFacts, std::less<>>> confirmed_facts_;

 public:
  // Last, so it goes first: its destructor joins the session threads, which use the tables.
  SessionMap map;  // emptied only through retire_sessions
};

// Called after a successful client rebuild or settings save so each conversation's next turn
// gets a session with the new values: idle sessions go, busy ones are retired after their turn
// (still reachable by cancel_turn and session_status until then).
inline void retire_sessions(Sessions& sessions) { sessions.map.empty_session_map(); }

}  // namespace tarn_agent::session
