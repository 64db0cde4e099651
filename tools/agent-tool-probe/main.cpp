// agent-tool-probe [--root DIR]... [--deny DIR]... [--budget N] [--refuse-approval] [--exec]
//                  [--exec-time-limit SECONDS] [--data DIR] TOOL_NAME ARGUMENTS_JSON
//
// Runs one tool call through the tool round's gate chain (hooks, lookup, syntax check,
// approval, statistics, body) with every built-in tool that needs no host offered, and prints
// the text the model would receive on standard output, followed by a line feed. A failed call
// also prints "failure: <failure text>" on standard error.
//
// --exec attaches the application's command runner (the environment of default settings, no
// stored secrets), so exec and custom tools run programs as in a turn with exec enabled;
// --exec-time-limit sets that runner's time limit (300 s otherwise).
// --budget N sets the context window to 4N tokens, so the tool output budget is N (kept within
// 2000..40000). The store lives in a scratch folder removed at exit unless --data names one.
// Exit codes: 0 success, 1 tool failure, 2 usage error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "agent/core.h"
#include "agent/tool_round.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "infra/settings/settings.h"
#include "llm/error.h"
#include "session/adapters/exec_adapter.h"
#include "store/db.h"
#include "tools/documents/office.h"
#include "tools/path_guard.h"

namespace {

namespace agent = zor_core::agent;
namespace tools = zor_core::tools;
namespace llm = zor_core::llm;
namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: agent-tool-probe [--root DIR]... [--deny DIR]... [--budget N] [--refuse-approval] "
    "[--exec] [--exec-time-limit SECONDS] [--data DIR] TOOL_NAME ARGUMENTS_JSON\n";

constexpr std::string_view kHelp =
    "Runs one tool call as the agent's tool round would and prints what the model receives.\n"
    "\n"
    "  TOOL_NAME            a built-in tool that needs no host (read_file, exec, ...)\n"
    "  ARGUMENTS_JSON       the call's arguments as the model would write them\n"
    "  --root DIR           add a work root (repeatable)\n"
    "  --deny DIR           add a denied folder (repeatable)\n"
    "  --budget N           tool output budget of N characters (kept within 2000..40000)\n"
    "  --refuse-approval    answer every approval request with a refusal\n"
    "  --exec               attach the command runner, so exec and custom tools run programs\n"
    "  --exec-time-limit S  the command runner's time limit in seconds (300 otherwise)\n"
    "  --data DIR           keep the store in DIR instead of a scratch folder\n"
    "  --help               print this text\n"
    "\n"
    "Exit codes: 0 success, 1 tool failure, 2 usage error.\n";

struct Options {
  std::vector<fs::path> roots;
  std::vector<fs::path> denied;
  std::optional<uint64_t> budget;
  bool refuse_approval = false;
  bool exec = false;
  std::optional<uint64_t> exec_time_limit;
  std::optional<fs::path> data;
  std::string tool_name;
  std::string arguments;
};

std::optional<uint64_t> parse_count(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--refuse-approval") {
      options.refuse_approval = true;
    } else if (arg == "--exec") {
      options.exec = true;
    } else if (arg == "--root" && has_value) {
      options.roots.emplace_back(argv[++i]);
    } else if (arg == "--deny" && has_value) {
      options.denied.emplace_back(argv[++i]);
    } else if (arg == "--data" && has_value) {
      options.data = fs::path(argv[++i]);
    } else if (arg == "--exec-time-limit" && has_value) {
      options.exec_time_limit = parse_count(argv[++i]);
      if (!options.exec_time_limit || *options.exec_time_limit == 0) return std::nullopt;
    } else if (arg == "--budget" && has_value) {
      options.budget = parse_count(argv[++i]);
      if (!options.budget) return std::nullopt;
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) return std::nullopt;
  options.tool_name = positional[0];
  options.arguments = positional[1];
  return options;
}

// The probe runs no turn, so no request is ever sent.
class OfflineClient final : public llm::LlmClient {
 public:
  llm::LlmResult<llm::ChatResponse> chat(llm::ChatRequest, std::stop_token) const override {
    return llm::LlmError::transport("agent-tool-probe sends no requests");
  }
  llm::LlmResult<llm::EventStreamPtr> chat_stream(llm::ChatRequest,
                                                  std::stop_token) const override {
    return llm::LlmError::transport("agent-tool-probe sends no requests");
  }
};

class FixedApproval final : public agent::ApprovalHandler {
 public:
  explicit FixedApproval(bool allow) : allow_(allow) {}
  bool request_approval(std::string_view, std::string_view, std::string_view,
                        std::stop_token) override {
    return allow_;
  }

 private:
  bool allow_;
};

// A scratch folder removed when the probe ends.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "agent-tool-probe-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

agent::AgentConfig probe_config(const Options& options) {
  agent::AgentConfig config;
  if (options.budget) config.context_window = *options.budget * 4;
  return config;
}

// The data folder (store, settings, vault) is never the tools' to touch, whatever the roots.
std::vector<fs::path> denied_with_data(const Options& options, const fs::path& data_dir) {
  std::vector<fs::path> denied = options.denied;
  denied.push_back(data_dir);
  return denied;
}

int run(const Options& options, const fs::path& data_dir) {
  auto store = zor_core::store::open_store(data_dir / "zor.db");
  if (!store) {
    std::cerr << "agent-tool-probe: cannot open the store: " << store.error().display() << "\n";
    return 2;
  }
  const OfflineClient client;
  agent::AgentCore core =
      agent::agent_core_new(*store, client)
          .with_config(probe_config(options))
          .with_path_policy(tools::path_policy_with_denied(tools::path_policy_new(options.roots),
                                                           denied_with_data(options, data_dir)))
          .with_approval_handler(std::make_shared<FixedApproval>(!options.refuse_approval))
          .with_document_reader(tools::office_document_reader());
  if (options.exec) {
    tarn_agent::session::ExecEnvironment environment;
    environment.runtime = tarn_agent::infra::runtime_workspace::build_runtime_env(
        tarn_agent::infra::runtime_workspace::RuntimeWorkspace(),
        tarn_agent::infra::settings::default_settings());
    if (options.exec_time_limit) {
      environment.time_limit =
          std::chrono::seconds(static_cast<std::int64_t>(*options.exec_time_limit));
    }
    core = std::move(core).with_tool_exec(
        std::make_shared<tarn_agent::session::ExecAdapter>(std::move(environment)));
  }
  const llm::ToolCall call{"probe-call", options.tool_name, options.arguments};
  agent::TurnState turn_state = agent::turn_state_new(core);
  const agent::ToolCallResult result =
      agent::run_tool_call(core, turn_state, call, {}, std::stop_token{});
  std::cout << result.output << "\n";
  if (!result.failure) return 0;
  std::cerr << "failure: " << *result.failure << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    }
  }
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  if (options->data) {
    std::error_code error;
    fs::create_directories(*options->data, error);
    return run(*options, *options->data);
  }
  const ScratchDir scratch;
  if (scratch.path().empty()) {
    std::cerr << "agent-tool-probe: cannot create a scratch folder\n";
    return 2;
  }
  return run(*options, scratch.path());
}
