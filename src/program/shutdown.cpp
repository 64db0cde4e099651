#include "program/shutdown.h"

#include "store/search.h"
#include "store/vault_startup.h"
#include "util/log.h"
#include "util/process.h"

namespace tarn_agent::program {

namespace {
constexpr const char* kTarget = "tarn_agent::app::shutdown";
}  // namespace

bool end_running_program(RunningProgram& program, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point began = Clock::now();
  const Clock::time_point deadline = began + limit;
  // Turns are cancelled first (their waits end at once), then the servers get most of what is
  // left to stop politely; whatever still runs after that is killed.
  // This pass only cancels (its deadline is now); whether the sessions joined is asked below.
  (void)program.state.sessions.map.shut_down(began);
  program.background.end_mcp_connections(program.state, began + limit / 2);
  const size_t killed = zor_core::process::kill_every_child_group();
  bool joined = program.state.sessions.map.shut_down(deadline);
  // Answers whose search rows a session put off until after chat:done.
  if (auto written = zor_core::store::write_pending_search_rows(*program.state.store); !written) {
    zor_core::log::warn(kTarget, "search rows not written at the end",
                        {zor_core::log::text("error", written.error().display())});
  }
  joined = program.commands.shut_down(deadline) && joined;
  joined = program.background.stop_and_join(deadline) && joined;
  // Only once nothing writes to the mirror any more: a thread still running could leave a file
  // out of date, so the record of what to check is then kept for the next start.
  if (joined && !zor_core::store::end_vault_mirror(*program.state.store)) {
    zor_core::log::warn(kTarget, "vault mirror left to be checked at the next start");
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  if (joined) {
    zor_core::log::info(kTarget, "program ended",
                        {zor_core::log::display("child_groups_killed", killed),
                         zor_core::log::display("ms", took.count())});
  } else {
    zor_core::log::warn(kTarget, "threads still running at the end",
                        {zor_core::log::display("ms", took.count())});
  }
  if (program.flush_log) program.flush_log();
  return joined;
}

}  // namespace tarn_agent::program
