/*
 * Runs shell scripts under the names of package managers and checks what the runner reports. A run
 * sends the command line and then each decoded output line to a sink, and returns an error for a
 * failing exit, a signal, a timeout or a program that cannot start. The capture variant returns
 * the joined output instead. Two tests leave helper processes behind on purpose and follow them by
 * the pid the script wrote to a file.
 */
#include "infra/packages/package_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "package_fixture.h"

namespace tarn_agent::infra::packages {
namespace {

using packages_test::PackageFixture;
namespace fs = std::filesystem;

// Reads the state letter from /proc. The last ')' is searched because a process name may itself
// contain brackets: in "1234 (sleep) Z 1" it is at index 11, and the state is two further on. A
// zombie counts as gone, since a killed helper may stay unreaped for a while. Text without a ')'
// counts as still there, so the caller polls again.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Gives 0 when the file is missing or holds no number, which the callers rule out before they use
// the pid.
pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

class PackageRun : public PackageFixture {};

TEST_F(PackageRun, TheCommandLineComesFirstAndAFailingExitIsNamed) {
  fake("uv", "echo out; echo err >&2; exit 2\n");
  auto ran = run_package_manager(package_command("uv", {"tool", "install", "foo"}), env_,
                                 lines_.sink(), 10);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "uv tool install foo が終了コード 2 で失敗しました");
  std::vector<std::string> got = lines_.get();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "$ uv tool install foo");
  // Both orders are accepted because the two outputs go through different streams, and nothing
  // fixes which line is delivered first.
  EXPECT_TRUE((got[1] == "out" && got[2] == "err") || (got[1] == "err" && got[2] == "out"));
}

TEST_F(PackageRun, ASignalShowsItsNegativeNumber) {
  // $$ is the script's own shell, so it ends by signal 9 and is reported as -9.
  fake("uv", "kill -9 $$\n");
  EXPECT_EQ(run_package_manager(package_command("uv", {"x"}), env_, lines_.sink(), 10).error(),
            "uv x が終了コード -9 で失敗しました");
}

TEST_F(PackageRun, ATimeOutEndsTheWholeGroup) {
  const fs::path pid_file = dir_.path() / "helper.pid";
  // The helper stays in the script's process group, and wait keeps the script alive until the
  // one-second limit hits. Killing only the script would leave the sleep running.
  fake("uv", "sleep 60 &\necho $! > '" + pid_file.string() + "'\necho started\nwait\n");
  auto ran = run_package_manager(package_command("uv", {"sync"}), env_, lines_.sink(), 1);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "タイムアウト（1秒）で uv を中断しました");
  const pid_t helper = read_pid(pid_file);
  ASSERT_GT(helper, 0);
  // The kill takes effect a little later, so this polls up to 500 times at 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !process_gone(helper); ++i) {
    std::this_thread::yield();
    usleep(10'000);
  }
  EXPECT_TRUE(process_gone(helper));
}

TEST_F(PackageRun, AHelperHoldingThePipesDoesNotHoldTheRunPastTheBound) {
  const fs::path pid_file = dir_.path() / "helper.pid";
  // setsid puts the helper outside the child's group, so only the bound lets the run go.
  // The script ends only once the helper is in its own session.
  const std::string pid = "'" + pid_file.string() + "'";
  // The pid file is passed as $0 of the inner shell. exec keeps the pid, so the number written is
  // that of the sleep itself.
  fake("uv", "setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' " + pid + " &\nwhile [ ! -s " + pid +
                 " ]; do sleep 0.01; done\necho done\n");
  RunOptions options;
  options.reader_bound = std::chrono::milliseconds(200);
  auto ran = run_package_manager(package_command("uv", {"x"}), env_, lines_.sink(), 20, options);
  EXPECT_TRUE(ran) << ran.error();
  const pid_t helper = read_pid(pid_file);
  // Needed before the kill below: a pid of 0 would signal the test's own process group.
  ASSERT_GT(helper, 0);
  EXPECT_FALSE(process_gone(helper));  // the run returned while the helper still held the pipe
  ::kill(helper, SIGKILL);
  EXPECT_EQ(lines_.get().at(1), "done");
}

TEST_F(PackageRun, LineEndsAndALastLineWithoutLineFeed) {
  fake("uv", "printf 'ok\\r\\n\\r\\nlast'\n");
  ASSERT_TRUE(run_package_manager(package_command("uv", {}), env_, lines_.sink(), 10));
  // The carriage returns are gone, the empty line is kept, and the text after the last line feed
  // still arrives. Without arguments the command line ends in a space.
  EXPECT_EQ(lines_.get(), (std::vector<std::string>{"$ uv ", "ok", "", "last"}));
}

TEST(PackageRunDecode, Encodings) {
  EXPECT_EQ(decode_process_line("\x93\xFA\x96\x7B"), "日本");
  EXPECT_EQ(decode_process_line("\xEF\xBB\xBFok"), "\uFEFFok");
  // The length is given because the text has zero bytes inside, where a plain literal would end.
  // The byte order mark selects little-endian UTF-16 and is not part of the result.
  EXPECT_EQ(decode_process_line(std::string("\xFF\xFEo\0k\0\xE5\x65", 8)), "ok\u65E5");
  EXPECT_EQ(decode_process_line(std::string("\xFE\xFF\0o\0k", 6)), "ok");
  // With an invalid byte after it the UTF-8 mark is dropped, while in the valid text above it is
  // kept.
  EXPECT_EQ(decode_process_line("\xEF\xBB\xBF\xFFx"), "\uFFFDx");
  EXPECT_EQ(decode_process_line("a\xA0z"), "a\uFFFDz");  // A0 is not Shift_JIS either
}

TEST_F(PackageRun, CaptureJoinsTheOutputWithoutTheCommandLine) {
  fake("uv", "echo a; echo b\n");
  EXPECT_EQ(run_and_capture(package_command("uv", {"x"}), env_), "a\nb");
  fake("uv", "true\n");
  EXPECT_EQ(run_and_capture(package_command("uv", {"x"}), env_), "");
  fake("uv", "echo a; exit 1\n");
  // A failing exit gives no value even though "a" was printed; a silent success gives an empty
  // string.
  EXPECT_EQ(run_and_capture(package_command("uv", {"x"}), env_), std::nullopt);
}

TEST_F(PackageRun, EnvironmentAndWorkingFolder) {
  fake("uv", "echo \"$PATH\"; echo \"$UV_TOOL_DIR\"; echo \"$EXTRA\"; pwd\n");
  PackageCommand command = package_command("uv", {});
  // EXTRA reaches the program, but the command's PATH must lose to the one of the runtime
  // environment.
  command.env = {{"PATH", "/bogus"}, {"EXTRA", "1"}};
  auto out = run_and_capture(command, runtime_workspace::build_runtime_env(env_.runtime_paths));
  ASSERT_TRUE(out);
  const std::string first_dir = runtime_workspace::path_text(runtime() / "pnpm");
  // rfind from position 0 is a prefix test: the pnpm folder has to be the first entry of PATH.
  EXPECT_EQ(out->rfind(first_dir + ":", 0), 0u) << *out;
  EXPECT_NE(out->find("\n" + runtime_workspace::path_text(runtime() / "uv" / "tools") + "\n"),
            std::string::npos);
  EXPECT_NE(out->find("\n1\n" + fs::canonical(runtime()).string()), std::string::npos) << *out;
}

TEST_F(PackageRun, AProgramThatCannotStartStillShowsItsLine) {
  auto ran = run_package_manager(package_command("tarn-no-such-manager", {"install", "x"}), env_,
                                 lines_.sink(), 10);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "tarn-no-such-manager を起動できませんでした: No such file or directory");
  // The command line is reported even though no process ever started.
  EXPECT_EQ(lines_.get(), (std::vector<std::string>{"$ tarn-no-such-manager install x"}));
}

}  // namespace
}  // namespace tarn_agent::infra::packages
