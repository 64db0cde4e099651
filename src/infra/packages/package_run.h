// Running one package-manager command as a child process: the "$ " command line first, then
// every line of the child's standard output and standard error handed to a line sink as soon as
// it arrives, under a time limit in seconds; the outcome is success or one error text. Also the
// quiet run that returns the output (listings) and the line decoder shared with the exec tool.
//
// A run starts its child in a process group of its own (stdin reads end of file at once, stdout
// and stderr piped). At the time limit, and as soon as the child has exited, the whole group is
// killed, so helpers it left behind do not live on. After the exit the readers get a bounded
// wait (RunOptions::reader_bound) to deliver what is still in the pipes; a reader still held
// open by something outside the group is then stopped. Both are joined before the run returns,
// so no sink is called after it.
//
// Sinks are called from the two reader threads at once and must be thread-safe. Every function
// is thread-safe; runs are independent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "infra/packages/package_command.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "util/process.h"
#include "util/result.h"

namespace tarn_agent::infra::packages {

// One line of child output, without its line end. Copies share what they capture.
using LineSink = std::function<void(std::string line)>;
// The lines of one read of one stream, in order; the views hold until the call returns. For
// sinks that do better with many lines per call (capturing a listing) than with one.
using LinesSink = std::function<void(std::span<const std::string_view> lines)>;

inline constexpr std::string_view kCannotStart = " を起動できませんでした: ";
inline constexpr std::string_view kWaitFailed = " の実行に失敗しました: ";
inline constexpr std::string_view kExitCodeFailed = " が終了コード ";
inline constexpr std::string_view kExitCodeFailedTail = " で失敗しました";
inline constexpr std::uint64_t kListingLimitSeconds = 600;

struct RunOptions {
  std::chrono::milliseconds reader_bound = std::chrono::seconds(5);
};

// Starts the command: the program through resolve_program (a bare name then looked up on the
// child's PATH), the arguments in order, cwd or else the env's workspace root; the whole
// environment of this process, then the workspace's child_env(program), then the command's env,
// then PATH replaced by runtime_first_path when that gives one. The error is "{program}
// を起動できませんでした: {e}". `stderr_write` becomes the child's standard error.
zor_core::Result<std::unique_ptr<zor_core::process::Child>, std::string> package_manager_command(
    const PackageCommand& command, const runtime_workspace::RuntimeEnv& env, int stderr_write);

// program, " ", the args joined by single spaces (verbatim, no quoting).
std::string command_line_text(const PackageCommand& command);

// The run described above. Errors: the start error; "{program} の実行に失敗しました: {e}";
// "タイムアウト（{limit}秒）で {program} を中断しました"; "{line} が終了コード {code}
// で失敗しました" (a child ended by signal N shows -N).
zor_core::Result<void, std::string> run_package_manager(const PackageCommand& command,
                                                        const runtime_workspace::RuntimeEnv& env,
                                                        const LineSink& sink,
                                                        std::uint64_t limit_seconds,
                                                        const RunOptions& options = {});
// The same, the lines handed over a read at a time.
zor_core::Result<void, std::string> run_package_manager(const PackageCommand& command,
                                                        const runtime_workspace::RuntimeEnv& env,
                                                        const LinesSink& sink,
                                                        std::uint64_t limit_seconds,
                                                        const RunOptions& options = {});

// Reads the descriptor to its end (or a read error) in reads of up to 64 KiB, splitting at 0x0A
// before decoding; each line goes to the sink decoded and without trailing carriage returns,
// empty lines included, a last line without line feed too. Takes ownership of `fd` (closed at
// the end). Blocks the calling thread until then or until `stop` is requested.
void read_process_lines(int fd, const LineSink& sink, std::stop_token stop = {});
// The same, the complete lines of each read in one call.
void read_process_lines(int fd, const LinesSink& sink, std::stop_token stop = {});

// Valid UTF-8 as it is (a leading BOM stays as U+FEFF); else after EF BB BF the rest as lossy
// UTF-8; after FF FE / FE FF the rest as UTF-16LE / BE; else Shift_JIS. Malformed parts become
// U+FFFD; never fails.
std::string decode_process_line(std::string_view bytes);

// The command run quietly under the listing limit: its output lines (stdout and stderr as they
// arrived) joined with "\n", without the "$ " line; none when the run failed in any way.
std::optional<std::string> run_and_capture(const PackageCommand& command,
                                           const runtime_workspace::RuntimeEnv& env);

}  // namespace tarn_agent::infra::packages
