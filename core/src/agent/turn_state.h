// TurnState: what changes while one turn runs (working folder, plan, current issue, loaded and
// injected skills, last prompt size) and the turn's blocking lock. The agent stays a constant
// description of the turn; the turn loop, the tool round and every tool body receive the state
// beside it, and the host reads it back when the turn is over.
//
// The host seeds a state from the agent's start values (turn_state_new in agent/core.h); a
// sub-agent's nested turn gets a state of its own that shares only the parent's blocking lock.
//
// Thread-safety: the calls of one tool round share one state by reference. Each value sits
// behind its own lock (Guarded), held only to copy, replace or update it, never across a wait,
// and never two at once. A lock whose holder left by an exception ends the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/plan.h"
#include "util/guarded.h"
#include "util/mutex.h"

namespace zor_core::agent {

inline constexpr std::string_view kTurnStateLock = "turn state lock";

struct CurrentIssue {
  std::string id;
  std::string title;
  bool operator==(const CurrentIssue&) const = default;
};

// A skill active in the conversation: its name and its instructions text.
struct InjectedSkill {
  std::string name;
  std::string instructions;
  bool operator==(const InjectedSkill&) const = default;
};

// The values a turn starts from, as the host hands them to the agent's builders.
struct TurnStart {
  std::optional<std::filesystem::path> cwd;
  std::optional<store::PlanState> plan;
  std::optional<CurrentIssue> current_issue;
  std::vector<InjectedSkill> injected_skills;
};

class TurnState {
 public:
  // No working folder, plan, issue or skills; a blocking lock of its own.
  TurnState() = default;
  explicit TurnState(TurnStart start)
      : cwd_(kTurnStateLock, std::move(start.cwd)),
        plan_(kTurnStateLock, std::move(start.plan)),
        current_issue_(kTurnStateLock, std::move(start.current_issue)),
        injected_skills_(kTurnStateLock, std::move(start.injected_skills)) {}
  // A nested turn's state: its own values from `start`, the blocking lock of `outer`, since the
  // nested turn runs inside a call of the outer one.
  TurnState(TurnStart start, const TurnState& outer) : TurnState(std::move(start)) {
    blocking_lock_ = outer.blocking_lock_;
  }
  TurnState(TurnState&&) noexcept = default;
  TurnState& operator=(TurnState&&) noexcept = default;

  Guarded<std::optional<std::filesystem::path>>& cwd() { return cwd_; }
  const Guarded<std::optional<std::filesystem::path>>& cwd() const { return cwd_; }
  Guarded<std::optional<store::PlanState>>& plan() { return plan_; }
  const Guarded<std::optional<store::PlanState>>& plan() const { return plan_; }
  Guarded<std::optional<CurrentIssue>>& current_issue() { return current_issue_; }
  const Guarded<std::optional<CurrentIssue>>& current_issue() const { return current_issue_; }
  // The skills use_skill loaded in this turn's agent; always empty at the start.
  Guarded<std::vector<std::string>>& loaded_skill_names() { return loaded_skill_names_; }
  const Guarded<std::vector<std::string>>& loaded_skill_names() const {
    return loaded_skill_names_;
  }
  Guarded<std::vector<InjectedSkill>>& injected_skills() { return injected_skills_; }
  const Guarded<std::vector<InjectedSkill>>& injected_skills() const { return injected_skills_; }
  // The prompt size of the most recent reply; absent at the start.
  Guarded<std::optional<uint32_t>>& last_prompt_tokens() { return last_prompt_tokens_; }
  const Guarded<std::optional<uint32_t>>& last_prompt_tokens() const { return last_prompt_tokens_; }

  // Held while a blocking tool body runs, so two bodies of one turn never overlap.
  Mutex& blocking_lock() const { return *blocking_lock_; }

 private:
  Guarded<std::optional<std::filesystem::path>> cwd_{kTurnStateLock};
  Guarded<std::optional<store::PlanState>> plan_{kTurnStateLock};
  Guarded<std::optional<CurrentIssue>> current_issue_{kTurnStateLock};
  Guarded<std::vector<std::string>> loaded_skill_names_{kTurnStateLock};
  Guarded<std::vector<InjectedSkill>> injected_skills_{kTurnStateLock};
  Guarded<std::optional<uint32_t>> last_prompt_tokens_{kTurnStateLock};
  std::shared_ptr<Mutex> blocking_lock_ = std::make_shared<Mutex>();
};

// Copies taken under each value's lock, for the host after the turn.
inline std::optional<store::PlanState> plan_state_snapshot(const TurnState& state) {
  return state.plan().copy();
}
inline std::optional<CurrentIssue> current_issue_snapshot(const TurnState& state) {
  return state.current_issue().copy();
}
inline std::vector<InjectedSkill> injected_skills_snapshot(const TurnState& state) {
  return state.injected_skills().copy();
}

}  // namespace zor_core::agent
