/*
 * Runs real programs to check two ways of starting them: run, which waits and returns the
 * collected output with the way it ended, and Child, which hands out pipes to a process that goes
 * on living. Many tests turn on process groups: a time limit, a dropped Child or
 * kill_every_child_group must also reach helpers the program started. The commands sleep for 30
 * seconds, so a run that wrongly waits for them shows as a long delay.
 */
#include "util/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/process_group.h"
#include "support/temp_dir.h"

namespace zor_core::process {
namespace process_test {

// A failed start is recorded but does not end the test, because ASSERT can't be used in a function
// that returns a value. The caller then goes on with a default Outcome.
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
  // printf repeats its format for each argument, so the bars show where one ends. A shell would
  // have split "a b", replaced $HOME and run ls.
  Outcome o = run_ok({.program = "printf", .args = {"%s|", "a b", "$HOME", ";ls"}});
  EXPECT_EQ(o.out, "a b|$HOME|;ls|");
}

TEST(Process, StdinIsEmptyAndTheWorkingFolderIsSet) {
  // cat ends at once only because stdin has nothing to give; with an inherited terminal it would
  // wait for input.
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
  // A normal exit shows that the pipe was still emptied after the cap was reached. Had reading
  // stopped, the writer would have blocked on the full pipe.
  EXPECT_EQ(o.exit_code, 0);
}

// The head and the last bytes of a long stream, whatever the read sizes and the ring's wraps.
TEST(Process, OutputBeyondTheCapKeepsItsLastBytesToo) {
  struct Case {
    int lines;
    size_t head;
    size_t tail;
  };
  // 10 lines make 21 bytes and fit in the head. 300 lines make 1092, leaving 92 for a tail that
  // could hold 777. 200000 lines make 1288895 bytes, so the tail must drop old bytes many times
  // over. A head of 0 leaves the tail alone.
  for (Case c : {Case{10, 1000, 777}, Case{300, 1000, 777}, Case{200000, 1000, 777},
                 Case{200000, 10, 100000}, Case{200000, 0, 65536}}) {
    SCOPED_TRACE(c.lines);
    std::string whole;
    for (int i = 1; i <= c.lines; ++i) whole += std::to_string(i) + "\n";
    Outcome o = run_ok({.program = "seq",
                        .args = {"1", std::to_string(c.lines)},
                        .output_cap = c.head,
                        .output_tail_cap = c.tail});
    const size_t head = std::min(c.head, whole.size());
    // The tail begins after the head and never repeats it: for 300 lines it is min(777, 1092 -
    // 1000) = 92 bytes.
    const size_t tail = std::min(c.tail, whole.size() - head);
    EXPECT_EQ(o.out, whole.substr(0, head));
    EXPECT_EQ(o.out_tail, whole.substr(whole.size() - tail));
    EXPECT_EQ(o.out_bytes, whole.size());
    // The flag speaks of the head alone. With 300 lines it is set although head and tail together
    // hold everything.
    EXPECT_EQ(o.out_truncated, whole.size() > c.head);
    EXPECT_EQ(o.err_tail, "");
  }
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
  // The shell waits for the second sleep while the first runs in the background, and both hold the
  // output pipes.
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

TEST(Process, TheTimeLimitHoldsWhenAHelperOutsideTheGroupKeepsThePipes) {
  // setsid puts the sleep in a session of its own, out of reach of the group kill, holding
  // stdout after the shell has ended. The shell waits on a FIFO until the helper has left the
  // group: a helper still starting when the shell ends would go with the group kill.
  zor_test::TempDir dir;
  const std::filesystem::path up = dir.path() / "up";
  ASSERT_EQ(::mkfifo(up.c_str(), 0600), 0);
  // The argument after the script becomes its $0, which is how it learns the FIFO's path; the
  // inner sh gets the same path as $1. That sh writes its own pid and then becomes the sleep
  // through exec, so the number sent to stderr is the sleep's pid.
  Spec spec{.program = "/bin/bash",
            .args = {"-c",
                     "setsid sh -c 'echo $$ > \"$1\"; exec sleep 30' sh \"$0\" & "
                     "read -r helper < \"$0\"; echo \"$helper\" >&2; echo x",
                     up.string()},
            .time_limit = std::chrono::milliseconds(2000)};
  const auto began = std::chrono::steady_clock::now();
  Outcome o = run_ok(spec);
  // Well under the helper's 30 seconds, so passing means the run did not wait for the pipes to
  // close.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_EQ(o.ending, Ending::kTimedOut);
  EXPECT_EQ(o.describe(spec), "timed out after 2 s");
  // Output read before the time limit is kept.
  EXPECT_EQ(o.out, "x\n");
  const pid_t helper = static_cast<pid_t>(std::strtol(o.err.c_str(), nullptr, 10));
  // Ends the helper that the group kill could not reach. strtol gives 0 for empty output, and kill
  // with pid 0 would hit this test's own process group.
  if (helper > 0) ::kill(helper, SIGKILL);
}

TEST(Process, StopTokenEndsTheRun) {
  std::stop_source source;
  // Declared after source, so it is joined before the source its thread refers to is destroyed.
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
  EXPECT_EQ(result.error().kind, SpawnError::Kind::kNotFound);
  EXPECT_EQ(result.error().message, "program not found: no-such-program-xyz");
}

TEST(Process, AMissingWorkingFolderIsAStartFailureWithTheSystemsReason) {
  auto result = run({.program = "true", .cwd = "/nonexistent/dir"});
  ASSERT_FALSE(result.has_value());
  // The system's reason is the same as for a missing program, but the kind differs: the program
  // exists and only the folder does not.
  EXPECT_EQ(result.error().kind, SpawnError::Kind::kCannotStart);
  EXPECT_EQ(result.error().reason, "No such file or directory");
  EXPECT_EQ(result.error().message, "cannot start true: No such file or directory");
}

TEST(Process, ProgramsAreFoundOnTheGivenPath) {
  // The search uses the PATH given in env, not the one of this process, where sh can be found.
  auto result = run({.program = "sh", .env = std::vector<std::string>{"PATH=/nonexistent"}});
  ASSERT_FALSE(result.has_value());
  Outcome o = run_ok({.program = "sh",
                      .args = {"-c", "echo $FOO"},
                      .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "FOO=bar"}});
  EXPECT_EQ(o.out, "bar\n");
}

}  // namespace process_test
}  // namespace zor_core::process

namespace zor_core::process {
namespace process_test {

// Returns only at end of file, that is, once every process holding the write end has closed it.
// poll waits for data or hang-up, and a failed read is simply tried again, so fd must be open and
// readable.
std::string read_until_eof(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, -1);
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return out;
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
  }
}

// Gives null when the start fails, so each caller must check the pointer before using it.
std::unique_ptr<Child> start_ok(ChildSpec spec) {
  auto child = Child::start(spec);
  EXPECT_TRUE(child.has_value()) << child.error().message;
  return child.has_value() ? std::move(*child) : nullptr;
}

TEST(ProcessChild, TalksOverItsPipesWithExactlyTheGivenEnvironment) {
  // ONLY is the whole environment: HOME is unset in the child, which leaves the last field of its
  // first line empty.
  auto child = start_ok({.program = "/bin/sh",
                         .args = {"-c", "read line; echo \"$line|$ONLY|$HOME\"; ls /proc/self/fd"},
                         .env = {"ONLY=1"}});
  ASSERT_TRUE(child);
  ASSERT_EQ(::write(child->stdin_fd(), "hi\n", 3), 3);
  // ls sees its three streams and the folder it lists: nothing of this process leaks in.
  EXPECT_EQ(read_until_eof(child->stdout_fd()), "hi|1|\n0\n1\n2\n3\n");
  EXPECT_EQ(child->wait_exit(std::chrono::seconds(10)), "exit code 0");
}

TEST(ProcessChild, StderrGoesToTheGivenDescriptorAndTheExitIsDescribed) {
  zor_test::TempDir dir;
  std::filesystem::path err_path = dir.path() / "err";
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  auto child = start_ok(
      {.program = "/bin/sh", .args = {"-c", "echo oops >&2; exit 3"}, .stderr_fd = err_fd});
  ::close(err_fd);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_until_eof(child->stdout_fd()), "");
  EXPECT_EQ(child->wait_exit(std::chrono::seconds(10)), "exit code 3");
  // Read after wait_exit, when the shell has ended and everything it wrote is in the file.
  EXPECT_EQ(zor_test::read_file_bytes(err_path), "oops\n");
}

TEST(ProcessChild, DroppingItKillsTheWholeGroup) {
  // Makes this process the new parent of orphaned helpers, so that a killed sleep can be reaped
  // here and the group can be seen to disappear.
  zor_test::become_subreaper();
  auto child = start_ok({.program = "/bin/sh", .args = {"-c", "sleep 30 & echo up; sleep 30"}});
  ASSERT_TRUE(child);
  // Taken before the reset, as the pid also names the group and can't be asked for afterwards.
  pid_t group = child->pid();
  char c = 0;
  pollfd p{child->stdout_fd(), POLLIN, 0};
  ::poll(&p, 1, -1);
  ASSERT_EQ(::read(child->stdout_fd(), &c, 1), 1);  // the helper is running
  // A wait of zero only asks: no value means that the shell is still running.
  EXPECT_FALSE(child->wait_exit(std::chrono::milliseconds(0)).has_value());
  child.reset();
  EXPECT_TRUE(zor_test::process_group_gone(group));
}

TEST(Process, KillingEveryChildGroupEndsRunsAndChildren) {
  zor_test::become_subreaper();
  auto child = start_ok({.program = "/bin/sh", .args = {"-c", "sleep 30 & sleep 30"}});
  ASSERT_TRUE(child);
  const pid_t group = child->pid();
  std::jthread run_thread([] {
    Outcome o = run_ok({.program = "sh", .args = {"-c", "echo up; sleep 30 & sleep 30"}});
    // The kill comes from outside the run, so it counts as death by signal and not as a stop or a
    // timeout.
    EXPECT_EQ(o.ending, Ending::kSignalled);
  });
  // Both have started once the count says so; killing goes on until both are gone.
  while (kill_every_child_group() < 2) std::this_thread::yield();
  run_thread.join();
  EXPECT_TRUE(child->wait_exit(std::chrono::seconds(10)).has_value());
  child.reset();
  EXPECT_TRUE(zor_test::process_group_gone(group));
  // Ended groups must leave the count, or later kills could aim at pids that the system has given
  // to others.
  EXPECT_EQ(kill_every_child_group(), 0u);
}

TEST(ProcessChild, AStartFailureCarriesTheSystemText) {
  zor_test::TempDir dir;
  std::filesystem::path script = dir.write("text-only", "not a program\n");
  // The file must be executable, or the start would fail on permission before its contents are
  // looked at.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto child = Child::start({.program = script});
  ASSERT_FALSE(child.has_value());
  // Child gives the bare system text, while run puts "cannot start" and the program's name before
  // it.
  EXPECT_EQ(child.error().message, "Exec format error");
  child = Child::start({.program = dir.path() / "missing"});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().message, "No such file or directory");
}

}  // namespace process_test
}  // namespace zor_core::process
