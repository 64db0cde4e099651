// The task scheduler loop: at every tick it reads all tasks, keeps the due ones (newest first)
// and runs them one after another through run_scheduled_task, all with the tick's time as the
// fire time. Nothing survives from one pass to the next but the ticker: every pass starts from
// the store. A pass and the next tick never overlap, so a long tool task delays the passes
// behind it (the ticker then makes up the missed ticks at once).
//
// The tick time is the clock's instant with the machine's offset at that instant
// (store::local_time_zone(), TZ honoured), written "2025-06-01T09:00:00.120+09:00": +hh:mm
// even for UTC, the fraction in groups of three digits only as far as needed.
//
// A failed task list is logged at WARN (target tarn_agent::infra::scheduler) and ends the pass.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "ipc/app_handle.h"
#include "program/scheduler/ticker.h"
#include "session/turn_services.h"
#include "store/db.h"
#include "util/time.h"

namespace tarn_agent::program::scheduler {

// The fire-time text of a tick taken at `now`.
std::string fire_time_text(zor_core::time::TimePoint now);

// One pass at the clock's current time.
void scheduler_pass(const std::shared_ptr<ipc::AppHandle>& app,
                    const session::TurnServices& services, const zor_core::time::Clock& clock,
                    std::stop_token stop);

// Passes at every tick until stopped.
void scheduler_loop(const std::shared_ptr<ipc::AppHandle>& app,
                    const session::TurnServices& services, const zor_core::time::Clock& clock,
                    Ticker& ticker, std::stop_token stop);

// Text of a run that an earlier process left going.
inline constexpr std::string_view kRunInterrupted = "前回の終了時に中断されました";

// At start-up, before the first pass: the runs an earlier process left running (a tool task) or
// started with their own prompt still unanswered (a prompt task) are ended as errors with
// kRunInterrupted; a run that had finished is never rewritten, whatever the user added to its
// conversation later. A failure is logged at WARN. The tasks themselves are not touched, so their
// next runs come as usual.
void end_interrupted_runs(zor_core::store::Store& store);

}  // namespace tarn_agent::program::scheduler
