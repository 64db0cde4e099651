#include "util/process.h"

#include <gtest/gtest.h>

#include <thread>

namespace zor_core::process {
namespace {

Outcome run_ok(Spec spec, std::stop_token stop = {}) {
  auto result = run(spec, stop);
  EXPECT_TRUE(result.has_value()) << result.error().message;
  return result.has_value() ? *result : Outcome{};
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  Outcome o = run_ok({.program = "sh", .args = {"-c", "echo out; echo err >&2; exit 3"}});
  EXPECT_EQ(o.out, "out\n");
  EXPECT_EQ(o.err, "err\n");
  EXPECT_EQ(o.ending, Ending::kExited);
  EXPECT_EQ(o.exit_code, 3);
  EXPECT_FALSE(o.succeeded());
}

TEST(Process, ArgumentsPassAsTheyAreWithoutAShell) {
  Outcome o = run_ok({.program = "printf", .args = {"%s|", "a b", "$HOME", ";ls"}});
  EXPECT_EQ(o.out, "a b|$HOME|;ls|");
}

TEST(Process, StdinIsEmptyAndTheWorkingFolderIsSet) {
  Outcome o = run_ok({.program = "sh", .args = {"-c", "cat; pwd"}, .cwd = "/tmp"});
  EXPECT_EQ(o.out, "/tmp\n");
}

TEST(Process, ASignalDeathIsReportedAsSuch) {
  Spec spec{.program = "sh", .args = {"-c", "kill -SEGV $$"}};
  Outcome o = run_ok(spec);
  EXPECT_EQ(o.ending, Ending::kSignalled);
  EXPECT_EQ(o.describe(spec), "killed by signal 11 (SIGSEGV)");
}

TEST(Process, OutputBeyondTheCapIsDroppedAndMarked) {
  Outcome o =
      run_ok({.program = "sh", .args = {"-c", "head -c 100000 /dev/zero"}, .output_cap = 10});
  EXPECT_EQ(o.out.size(), 10u);
  EXPECT_TRUE(o.out_truncated);
  EXPECT_EQ(o.exit_code, 0);
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
  Spec spec{.program = "sh",
            .args = {"-c", "sleep 30 & sleep 30"},
            .time_limit = std::chrono::milliseconds(200)};
  Outcome o = run_ok(spec);
  EXPECT_EQ(o.ending, Ending::kTimedOut);
  EXPECT_EQ(o.describe(spec), "timed out after 200 ms");
}

TEST(Process, HelpersLeftBehindDoNotKeepTheRunWaiting) {
  // The background sleep inherits stdout; the run must end when sh does.
  Outcome o = run_ok({.program = "sh", .args = {"-c", "sleep 30 & echo started"}});
  EXPECT_EQ(o.out, "started\n");
  EXPECT_TRUE(o.succeeded());
}

TEST(Process, StopTokenEndsTheRun) {
  std::stop_source source;
  std::jthread stopper;
  Spec spec{.program = "sh", .args = {"-c", "echo ready; exec sleep 30"}};
  // Stop as soon as the child is known to run: from a second thread right away is enough,
  // since the run checks the token at every wait.
  stopper = std::jthread([&source] { source.request_stop(); });
  Outcome o = run_ok(spec, source.get_token());
  EXPECT_EQ(o.ending, Ending::kStopped);
}

TEST(Process, MissingProgramIsASpawnError) {
  auto result = run({.program = "no-such-program-xyz"});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "program not found: no-such-program-xyz");
}

TEST(Process, ProgramsAreFoundOnTheGivenPath) {
  auto result = run({.program = "sh", .env = std::vector<std::string>{"PATH=/nonexistent"}});
  ASSERT_FALSE(result.has_value());
  Outcome o = run_ok({.program = "sh",
                      .args = {"-c", "echo $FOO"},
                      .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "FOO=bar"}});
  EXPECT_EQ(o.out, "bar\n");
}

}  // namespace
}  // namespace zor_core::process
