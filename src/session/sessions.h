// The conversations' sessions and what the process keeps about them in memory: the session map,
// the tool calls waiting for an approval, each conversation's working folder and the skills its
// agent had injected at the end of its last turn. The map and the approvals lock themselves; the
// two tables have a lock each, held only to read, copy, insert or remove.
#pragma once

#include <map>
#include <string>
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
  Sessions() : cwds("session_cwds lock"), confirmed_facts("confirmed_facts lock") {}
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // "<conversation id>/<call id>" -> the waiting call.
  PendingApprovals approvals;
  infra::Locked<std::map<std::string, std::string>> cwds;  // conversation id -> folder
  infra::Locked<std::map<std::string, ConfirmedFacts>> confirmed_facts;  // conversation id -> facts
  // Last, so it goes first: its destructor joins the session threads, which use the tables.
  SessionMap map;  // emptied only through retire_sessions
};

// Called after a successful client rebuild or settings save so each conversation's next turn
// gets a session with the new values: idle sessions go, busy ones are retired after their turn
// (still reachable by cancel_turn and session_status until then).
inline void retire_sessions(Sessions& sessions) { sessions.map.empty_session_map(); }

}  // namespace tarn_agent::session
