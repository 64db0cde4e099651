// The agent's exec tool and custom tools: one child program per call, run with an argument list
// (never through a shell) in the given folder, this process's environment plus the call's
// additions ("$NAME" values read as secrets), the runtime folders at the front of PATH, stdin
// from /dev/null, in a process group of its own that is killed at the time limit, on stop and
// when the program ends. The model gets one text: the command line, the exit code and the
// output, cut to 8000 characters (head and tail kept around an elision line).
//
// Of each output stream at most kExecStreamKeep bytes of its head and of its tail are held, so a
// chatty program cannot exhaust memory; the text the model gets is the same as if the streams
// had been kept whole, since the elision drops the middle either way.
//
// run_exec_command never fails otherwise: a program, argument, folder or environment entry
// holding a NUL byte (which would be cut silently at spawn), a start failure, the time-out and
// a stop each give a ToolCallResult whose output and failure are the same text. A stopped run's
// result is discarded by the agent. Thread-safe; runs share nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/host_traits.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "infra/secrets/credential_store.h"
#include "infra/settings/settings.h"
#include "ipc/app_handle.h"

namespace tarn_agent::session {

inline constexpr std::chrono::seconds kExecTimeLimit{300};
inline constexpr size_t kExecOutputLimit = 8000;  // characters
inline constexpr size_t kExecHeadChars = 2666;
inline constexpr size_t kExecTailChars = 5334;
inline constexpr size_t kExecStreamKeep = 1024 * 1024;  // bytes of each stream's head and tail

inline constexpr std::string_view kExecElision = "\n…（中略: 出力が長いため省略）…\n";
inline constexpr std::string_view kExecStartFailed = "コマンドの起動に失敗しました: {}";
inline constexpr std::string_view kExecTimedOut = "タイムアウト（{}秒）でコマンドを中断しました";
inline constexpr std::string_view kExecExitFailed = "コマンドが終了コード {} で失敗しました";
inline constexpr std::string_view kExecStopped = "stopped";
inline constexpr std::string_view kExecNulByte =
    "NUL byte in the program, an argument, the "
    "working folder or the environment";

// What one adapter runs with, fixed at turn start.
struct ExecEnvironment {
  infra::runtime_workspace::RuntimeEnv runtime{};
  std::optional<std::string> project_id{};
  // Where "$NAME" values are looked up; null: only this process's variables.
  std::shared_ptr<infra::secrets::CredentialStore> credentials{};
  std::chrono::seconds time_limit = kExecTimeLimit;
};

// The environment of a turn's adapter: build_runtime_env of the workspace and the turn's
// settings, the project, the application's credential store.
ExecEnvironment exec_environment(const infra::runtime_workspace::RuntimeWorkspace& workspace,
                                 std::shared_ptr<infra::secrets::CredentialStore> credentials,
                                 const infra::settings::Settings& settings,
                                 std::optional<std::string> project_id);

// The combined output of step "stdout, then a non-blank stderr on a line of its own".
std::string combine_exec_streams(std::string out, std::string_view err);
// Up to kExecOutputLimit characters as they are, else head, kExecElision, tail.
std::string trim_exec_output(std::string_view text);

zor_core::agent::ToolCallResult run_exec_command(const ExecEnvironment& environment,
                                                 const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::filesystem::path& cwd,
                                                 const std::map<std::string, std::string>& env,
                                                 std::stop_token stop);

class ExecAdapter final : public zor_core::agent::ToolExec {
 public:
  explicit ExecAdapter(ExecEnvironment environment) : environment_(std::move(environment)) {}
  zor_core::agent::ToolCallResult run_command(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::filesystem::path& cwd,
                                              const std::map<std::string, std::string>& env,
                                              std::stop_token stop) override {
    return run_exec_command(environment_, program, args, cwd, env, stop);
  }

 private:
  const ExecEnvironment environment_;
};

}  // namespace tarn_agent::session
