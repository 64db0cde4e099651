// The host traits: the thirteen interfaces through which an agent reaches the application
// (approval dialogs, child programs, the session's state, handover, scheduling, logs, the web,
// settings, models, MCP servers). Each is optional in an AgentCore; a missing one switches off
// the tools that need it. Implementations are shared (std::shared_ptr, so a sub-agent holds the
// same objects as its parent) and must be safe to call from several threads at once: the calls
// of one tool round run concurrently. Every method that can wait takes a std::stop_token and
// returns promptly once it is stopped (its result is then discarded by the caller). Only
// SettingsHost::has_project is synchronous and never waits.
//
// Failure results are texts for the model (ErrorText), never thrown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "tools/web.h"
#include "util/result.h"

namespace zor_core::agent {

// What one tool call yields: the text handed to the model and, when the call failed, the
// failure text (it feeds the loop guard, the end event's failed flag and the statistics).
struct ToolCallResult {
  std::string output;
  std::optional<std::string> failure;
  bool operator==(const ToolCallResult&) const = default;
};

// A fetched web page as the host hands it back.
struct FetchedPage {
  std::string url;           // the address after redirects
  std::string content_type;  // empty when absent
  std::string text;          // the body decoded to Unicode
  bool from_cache = false;
};

// A failure text for the model, as a host hands it back.
struct ErrorText {
  std::string text;
  bool operator==(const ErrorText&) const = default;
};
using TextOrError = Result<std::string, ErrorText>;

class ApprovalHandler {
 public:
  virtual ~ApprovalHandler() = default;
  // True only when the user allows the call; a stopped wait answers false.
  virtual bool request_approval(std::string_view call_id, std::string_view tool_name,
                                std::string_view arguments, std::stop_token stop) = 0;
};

class ToolExec {
 public:
  virtual ~ToolExec() = default;
  virtual ToolCallResult run_command(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& cwd,
                                     const std::map<std::string, std::string>& env,
                                     std::stop_token stop) = 0;
};

class CwdObserver {
 public:
  virtual ~CwdObserver() = default;
  virtual void cwd_changed(const std::filesystem::path& cwd, std::stop_token stop) = 0;
};

class PlanObserver {
 public:
  virtual ~PlanObserver() = default;
  virtual void plan_changed(std::string_view goal, const std::vector<std::string>& steps,
                            std::stop_token stop) = 0;
  virtual void step_checked(size_t index, std::stop_token stop) = 0;
};

class IssueObserver {
 public:
  virtual ~IssueObserver() = default;
  virtual void current_issue_changed(std::string_view id, std::string_view title,
                                     std::stop_token stop) = 0;
};

// What the provider's refusals of a model's requests for their length taught: the window the
// requests are cut to, and how many of the provider's tokens one estimated token (context_fit.h)
// came to.
struct LearnedWindow {
  uint64_t window = 0;  // tokens; the provider's own figure when a refusal named one
  double scale = 1.0;   // provider tokens per estimated token
  bool named = false;   // the window is the provider's figure, not inferred from a size refused
  bool operator==(const LearnedWindow&) const = default;
};

// The host's side of fitting requests to the model. messages_left_out is told when a request of
// the turn leaves older messages out, at most once a turn (and once more after a refusal): how
// many it left out, whether the provider's refusal of the longer request led to it, and the
// window the cut worked to when one is known. The learned window is kept by the host per
// provider and model for the run, so that later turns are cut before they are sent.
class ContextObserver {
 public:
  virtual ~ContextObserver() = default;
  virtual void messages_left_out(uint64_t count, bool after_refusal, std::optional<uint64_t> window,
                                 std::stop_token stop) = 0;
  virtual std::optional<LearnedWindow> learned_window() = 0;
  virtual void window_learned(const LearnedWindow& learned) = 0;
};

class HandoverHost {
 public:
  virtual ~HandoverHost() = default;
  virtual TextOrError request_summary(std::stop_token stop) = 0;
  virtual TextOrError hand_over(std::stop_token stop) = 0;
};

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // `cron` and `run_at` untrimmed, either possibly empty; the host parses them.
  virtual TextOrError add_scheduled_task(std::string_view title, std::string_view prompt,
                                         std::string_view cron, std::string_view run_at,
                                         std::stop_token stop) = 0;
};

class LogReader {
 public:
  virtual ~LogReader() = default;
  virtual std::string read_log_lines(std::optional<std::string_view> keyword, uint64_t limit,
                                     std::stop_token stop) = 0;
};

class WebSearcher {
 public:
  virtual ~WebSearcher() = default;
  // At most `count` hits in the service's order (possibly none), or a failure text.
  virtual Result<std::vector<tools::WebSearchHit>, ErrorText> search_web(std::string_view query,
                                                                         uint64_t count,
                                                                         std::stop_token stop) = 0;
};

class WebFetcher {
 public:
  virtual ~WebFetcher() = default;
  // `url` is the address that passed the agent's check, serialised (not the model's raw text);
  // `refresh` bypasses the host's page cache.
  virtual Result<FetchedPage, ErrorText> fetch_page(std::string_view url, bool refresh,
                                                    std::stop_token stop) = 0;
};

class SettingsHost {
 public:
  virtual ~SettingsHost() = default;
  virtual TextOrError settings_snapshot(std::stop_token stop) = 0;
  virtual Result<void, ErrorText> patch_settings(const nlohmann::json& patch,
                                                 std::stop_token stop) = 0;
  // Refused when the conversation has no project.
  virtual Result<void, ErrorText> patch_local_settings(const nlohmann::json& patch,
                                                       std::stop_token stop) = 0;
  virtual bool has_project() const = 0;
};

class ModelLister {
 public:
  virtual ~ModelLister() = default;
  virtual TextOrError available_models(std::stop_token stop) = 0;
};

class McpRouter {
 public:
  virtual ~McpRouter() = default;
  // `arguments` is the model's raw argument text; the result is used unchanged.
  virtual ToolCallResult route_tool_call(std::string_view route, std::string_view arguments,
                                         std::stop_token stop) = 0;
};

}  // namespace zor_core::agent
