// Fakes for the tool round tests: a recorder of tool events, an approval handler that the test
// answers call by call, a program runner whose calls wait until the test releases them, an MCP
// router, a round run on its own thread, and the store's tool statistics as rows. Every wait is
// on a condition or a future, bounded by kWaitLimit so that a fault fails the test instead of
// hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent/core.h"
#include "agent/host_traits.h"
#include "agent/loop_guard.h"
#include "agent/tool_event.h"
#include "agent/tool_round.h"
#include "llm/types.h"
#include "store/db.h"
#include "support/agent_fixture.h"
#include "support/temp_dir.h"
#include "tools/path_guard.h"

namespace zor_test {

namespace agent = zor_core::agent;
namespace tools = zor_core::tools;

inline constexpr auto kWaitLimit = std::chrono::seconds(30);

// Every event of a round, from any thread, as "start c1" / "end c1" lines plus the End events.
class EventLog {
 public:
  agent::ToolEventCallback callback() {
    return [this](const agent::ToolEvent& event) {
      std::lock_guard lock(mu_);
      if (const auto* start = std::get_if<agent::tool_events::Start>(&event.value)) {
        lines_.push_back("start " + start->call_id);
        starts_.push_back(*start);
      } else if (const auto* end = std::get_if<agent::tool_events::End>(&event.value)) {
        lines_.push_back("end " + end->call_id);
        ends_.push_back(*end);
      }
      changed_.notify_all();
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<agent::tool_events::Start> starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }
  std::vector<agent::tool_events::End> ends() const {
    std::lock_guard lock(mu_);
    return ends_;
  }
  // False when the call's End event did not come.
  bool wait_for_end(std::string_view call_id) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kWaitLimit, [&] {
      for (const auto& end : ends_) {
        if (end.call_id == call_id) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;                 // Guarded by mu_.
  std::vector<agent::tool_events::Start> starts_;  // Guarded by mu_.
  std::vector<agent::tool_events::End> ends_;      // Guarded by mu_.
};

// Answers the tools set with answer_at_once at once; every other request waits until the test
// answers its call id, or until the wait is stopped (then it refuses, as a host does).
class GatedApproval final : public agent::ApprovalHandler {
 public:
  void answer_at_once(std::string tool_name, bool allow) {
    std::lock_guard lock(mu_);
    at_once_[std::move(tool_name)] = allow;
  }
  void answer(std::string call_id, bool allow) {
    std::lock_guard lock(mu_);
    answers_[std::move(call_id)] = allow;
    changed_.notify_all();
  }
  bool request_approval(std::string_view call_id, std::string_view tool_name, std::string_view,
                        std::stop_token stop) override {
    std::unique_lock lock(mu_);
    asked_.emplace_back(call_id);
    if (auto found = at_once_.find(std::string(tool_name)); found != at_once_.end()) {
      return found->second;
    }
    const std::string id(call_id);
    ++waiting_;
    changed_.notify_all();
    const bool answered = changed_.wait(lock, stop, [&] { return answers_.count(id) != 0; });
    --waiting_;
    return answered && answers_[id];
  }
  // False when fewer than n requests came to wait at the same time.
  bool wait_until_waiting(size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return waiting_ >= n; });
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::map<std::string, bool> at_once_;  // Guarded by mu_.
  std::map<std::string, bool> answers_;  // Guarded by mu_.
  std::vector<std::string> asked_;       // Guarded by mu_.
  size_t waiting_ = 0;                   // Guarded by mu_.
};

// Runs programs: a held program waits until the test releases it with its result; any other
// answers "ran {program}" at once. Records every start.
class GatedExec final : public agent::ToolExec {
 public:
  struct Run {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::map<std::string, std::string> env;
  };

  void hold(std::string program) {
    std::lock_guard lock(mu_);
    held_.insert(std::move(program));
  }
  void release(const std::string& program, agent::ToolCallResult result) {
    std::lock_guard lock(mu_);
    released_[program] = std::move(result);
    changed_.notify_all();
  }
  // False when fewer than n held programs came to run at the same time.
  bool wait_until_running(size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return running_ >= n; });
  }
  std::vector<Run> runs() const {
    std::lock_guard lock(mu_);
    return runs_;
  }

  agent::ToolCallResult run_command(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::filesystem::path& cwd,
                                    const std::map<std::string, std::string>& env,
                                    std::stop_token stop) override {
    std::unique_lock lock(mu_);
    runs_.push_back({program, args, cwd, env});
    if (held_.count(program) == 0) return {"ran " + program, std::nullopt};
    ++running_;
    changed_.notify_all();
    const bool released = changed_.wait(lock, stop, [&] { return released_.count(program) != 0; });
    --running_;
    if (!released) return {"error: stopped", "stopped"};
    return released_[program];
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::set<std::string> held_;                             // Guarded by mu_.
  std::map<std::string, agent::ToolCallResult> released_;  // Guarded by mu_.
  std::vector<Run> runs_;                                  // Guarded by mu_.
  size_t running_ = 0;                                     // Guarded by mu_.
};

class FakeMcpRouter final : public agent::McpRouter {
 public:
  explicit FakeMcpRouter(agent::ToolCallResult answer) : answer_(std::move(answer)) {}
  agent::ToolCallResult route_tool_call(std::string_view route, std::string_view arguments,
                                        std::stop_token) override {
    std::lock_guard lock(mu_);
    calls_.emplace_back(route, arguments);
    return answer_;
  }
  std::vector<std::pair<std::string, std::string>> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  agent::ToolCallResult answer_;
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> calls_;  // Guarded by mu_.
};

// One round on its own thread, so that the test can answer what the round waits for.
class RoundRun {
 public:
  RoundRun(const agent::AgentCore& agent, std::vector<zor_core::llm::ToolCall> calls,
           agent::ToolEventCallback on_tool_event, agent::LoopGuard& guard)
      : calls_(std::move(calls)),
        on_tool_event_(std::move(on_tool_event)),
        state_(agent::turn_state_new(agent)) {
    thread_ = std::jthread([this, &agent, &guard](std::stop_token stop) {
      notice_.set_value(agent::run_tool_round(agent, state_, "reply", calls_, messages_,
                                              on_tool_event_, guard, stop));
    });
  }
  void request_stop() { thread_.request_stop(); }
  // False when the round did not end; the thread is then still joined at destruction.
  bool wait() { return done_.wait_for(kWaitLimit) == std::future_status::ready; }
  std::optional<std::string> notice() { return done_.get(); }
  const std::vector<zor_core::llm::ChatMessage>& messages() const { return messages_; }
  const agent::TurnState& state() const { return state_; }

 private:
  std::vector<zor_core::llm::ToolCall> calls_;
  agent::ToolEventCallback on_tool_event_;
  agent::TurnState state_;
  std::vector<zor_core::llm::ChatMessage> messages_;
  std::promise<std::optional<std::string>> notice_;
  std::future<std::optional<std::string>> done_ = notice_.get_future();
  std::jthread thread_;
};

// One row of tool_usage_stats.
struct StatRow {
  std::string tool;
  std::string signature;
  int64_t calls = 0;
  int64_t failures = 0;
  std::optional<std::string> last_error;
  bool operator==(const StatRow&) const = default;
  friend void PrintTo(const StatRow& row, std::ostream* os) {
    *os << "{" << row.tool << ", '" << row.signature << "', " << row.calls << ", " << row.failures
        << ", " << row.last_error.value_or("NULL") << "}";
  }
};

inline std::vector<StatRow> stat_rows(zor_core::store::Store& store) {
  auto conn = store.lock_connection();
  auto rows = conn->query_rows(
      "SELECT tool_name, arg_signature, call_count, failure_count, last_error "
      "FROM tool_usage_stats ORDER BY tool_name, arg_signature",
      [](zor_core::store::Row& row) {
        return StatRow{row.text(0), row.text(1), row.int64(2), row.int64(3), row.opt_text(4)};
      });
  EXPECT_TRUE(rows.has_value()) << rows.error().display();
  return rows.value_or(std::vector<StatRow>{});
}

// An agent over a real temporary store with one work root, the gated approval handler and the
// gated program runner; tests add what else they need.
class ToolRoundTest : public testing::Test {
 protected:
  agent::AgentCore base_agent() {
    return fx_.agent()
        .with_path_policy(tools::path_policy_new({root_.path()}))
        .with_approval_handler(approval_)
        .with_tool_exec(exec_);
  }
  // A custom tool running /opt/tools/{name}.
  static tools::ToolDef custom_tool(std::string name, bool skip_approval = true) {
    tools::ToolDef def;
    def.name = std::move(name);
    def.path = "/opt/tools/" + def.name;
    def.skip_approval = skip_approval;
    return def;
  }
  // A permission for the built-in tool of that name.
  static tools::ToolDef builtin(std::string name, bool skip_approval) {
    tools::ToolDef def;
    def.name = std::move(name);
    def.skip_approval = skip_approval;
    return def;
  }

  AgentFixture fx_;
  TempDir root_;
  EventLog events_;
  std::shared_ptr<GatedApproval> approval_ = std::make_shared<GatedApproval>();
  std::shared_ptr<GatedExec> exec_ = std::make_shared<GatedExec>();
  agent::LoopGuard guard_;
};

}  // namespace zor_test
