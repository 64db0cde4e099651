/*
 * Runs small shell scripts in place of real managers and checks what the run reports, which lines
 * reach the sink and which processes are left. A script has to be registered with fake() before
 * the run, because the manager is looked up through env_.runtime_paths. run_package_manager puts
 * the command line into lines_ first, so a program's own output starts at index 1, while
 * run_and_capture leaves that line out. The decoding tests start no program: decode_process_line
 * is checked by itself and then serves as the reference for read_process_lines on a pipe.
 */
#include "infra/packages/package_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "package_fixture.h"

namespace tarn_agent::infra::packages {
namespace package_run_test {

using packages_test::PackageFixture;
namespace fs = std::filesystem;

// A killed process stays in /proc as a zombie until its parent collects it, so state Z counts as
// gone too. The search for the parenthesis runs from the end because a command name may contain
// one: in "123 (sh) Z 1" it is at 7 and the state at 9.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  // Empty or cut-off text gives false, so a polling caller simply looks again.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  // Stays 0 when the file is missing or empty. Callers assert a positive value first, since kill
  // with pid 0 would signal the test's own process group.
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
  // Output and error output may arrive in either order; only the command line has a fixed place.
  EXPECT_TRUE((got[1] == "out" && got[2] == "err") || (got[1] == "err" && got[2] == "out"));
}

TEST_F(PackageRun, ASignalShowsItsNegativeNumber) {
  // The shell kills itself by its own pid. The minus sign keeps signal 9 apart from an ordinary
  // exit code 9.
  fake("uv", "kill -9 $$\n");
  EXPECT_EQ(run_package_manager(package_command("uv", {"x"}), env_, lines_.sink(), 10).error(),
            "uv x が終了コード -9 で失敗しました");
}

// With SIGCHLD ignored the system reaps the child itself, so the run cannot wait for it: that is
// reported at once, not taken for a child still running until the limit.
TEST_F(PackageRun, AChildThatCannotBeWaitedForIsAFailedRun) {
  fake("uv", "echo hi\n");
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  auto ran = run_package_manager(package_command("uv", {"sync"}), env_, lines_.sink(), 5);
  ::sigaction(SIGCHLD, &previous, nullptr);
  // The old signal action is restored before this check, because a failed ASSERT returns at once
  // and would leave SIGCHLD ignored for later tests.
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "uv の実行に失敗しました: No child processes");
  EXPECT_EQ(lines_.get().front(), "$ uv sync");
}

TEST_F(PackageRun, ATimeOutEndsTheWholeGroup) {
  const fs::path pid_file = dir_.path() / "helper.pid";
  // The background sleep inherits the script's process group, and wait keeps the script itself
  // alive past the limit of one second.
  fake("uv", "sleep 60 &\necho $! > '" + pid_file.string() + "'\necho started\nwait\n");
  auto ran = run_package_manager(package_command("uv", {"sync"}), env_, lines_.sink(), 1);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "タイムアウト（1秒）で uv を中断しました");
  const pid_t helper = read_pid(pid_file);
  ASSERT_GT(helper, 0);
  // The helper's end may show up a little after the run returns, so this polls up to 500 times at
  // 10 ms, about five seconds.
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
  // The argument after the sh -c text becomes $0, here the pid file. exec keeps the pid, so the
  // number written is that of the sleep that holds the pipe.
  fake("uv", "setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' " + pid + " &\nwhile [ ! -s " + pid +
                 " ]; do sleep 0.01; done\necho done\n");
  RunOptions options;
  // Far below the 30 seconds of sleep and the limit of 20, so waiting for the pipe to close would
  // show as a failure.
  options.reader_bound = std::chrono::milliseconds(200);
  auto ran = run_package_manager(package_command("uv", {"x"}), env_, lines_.sink(), 20, options);
  EXPECT_TRUE(ran) << ran.error();
  const pid_t helper = read_pid(pid_file);
  ASSERT_GT(helper, 0);
  EXPECT_FALSE(process_gone(helper));  // the run returned while the helper still held the pipe
  ::kill(helper, SIGKILL);
  EXPECT_EQ(lines_.get().at(1), "done");
}

TEST_F(PackageRun, LineEndsAndALastLineWithoutLineFeed) {
  fake("uv", "printf 'ok\\r\\n\\r\\nlast'\n");
  ASSERT_TRUE(run_package_manager(package_command("uv", {}), env_, lines_.sink(), 10));
  // Only line ends are dropped: the blank line stays, and the unfinished last line is still
  // delivered. With no arguments the command line keeps its trailing space.
  EXPECT_EQ(lines_.get(), (std::vector<std::string>{"$ uv ", "ok", "", "last"}));
}

TEST(PackageRunDecode, Encodings) {
  EXPECT_EQ(decode_process_line("\x93\xFA\x96\x7B"), "日本");
  EXPECT_EQ(decode_process_line("\xEF\xBB\xBFok"), "\uFEFFok");
  // The length is passed because the text holds zero bytes. After the little-endian mark, E5 65
  // reads as U+65E5.
  EXPECT_EQ(decode_process_line(std::string("\xFF\xFEo\0k\0\xE5\x65", 8)), "ok\u65E5");
  EXPECT_EQ(decode_process_line(std::string("\xFE\xFF\0o\0k", 6)), "ok");
  // Here the mark is dropped and the bad byte replaced, whereas the valid text above keeps its
  // mark.
  EXPECT_EQ(decode_process_line("\xEF\xBB\xBF\xFFx"), "\uFFFDx");
  EXPECT_EQ(decode_process_line("a\xA0z"), "a\uFFFDz");  // A0 is not Shift_JIS either
}

// Lines that cross the reads (one longer than a read), not UTF-8 among UTF-8 lines, carriage
// returns and empty lines: each line as if split at every line feed and decoded alone, through
// the per-line and the per-read sink.
TEST(PackageRunLines, EveryLineAsIfDecodedAlone) {
  // Shift_JIS and a broken BOM line in the first half only, so later reads are all UTF-8.
  const std::string kShiftJis = "\x93\xFA\x96\x7B ";
  // Joined at run time because "\xFFbom" in one literal would take the b as another hex digit.
  const std::string kBrokenBom = std::string("\xEF\xBB\xBF\xFF") + "bom";
  std::vector<std::string> raw;
  for (int i = 0; i < 4000; ++i) {
    const bool first_half = i < 2000;
    const std::string kinds[] = {
        "line " + std::to_string(i),
        (first_half ? kShiftJis : "utf-8 ") + std::to_string(i),
        "crlf\r",
        "",
        "日本語の行 " + std::string(static_cast<size_t>(i % 97), 'x'),
        first_half ? kBrokenBom : "\uFEFFbom",
        "\r",
    };
    raw.push_back(kinds[i % 7]);
  }
  // Replaces a lone carriage return (2001 % 7 is 6). Both trailing carriage returns must go, not
  // just one.
  raw[2001] = std::string(100'000, 'L') + "\r\r";  // longer than a read
  std::string wire;
  std::vector<std::string> want;
  for (const std::string& line : raw) {
    wire += line + "\n";
    // Decoding comes before the trimming, and a line of only a carriage return becomes an empty
    // line that is still expected.
    std::string decoded = decode_process_line(line);
    while (!decoded.empty() && decoded.back() == '\r') decoded.pop_back();
    want.push_back(decoded);
  }
  wire += "\x82\xA0 last";  // no line feed
  want.push_back("\u3042 last");

  // Takes a factory rather than a sink, because the sink must refer to the vector created inside
  // this call.
  auto read_through = [&](auto make_sink) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The text is larger than a pipe usually holds, so writing it all before reading would block.
    // Pieces of 5000 bytes ignore line borders, and closing the write end lets the reader finish.
    std::thread writer([&] {
      for (size_t at = 0; at < wire.size();) {
        const ssize_t put =
            ::write(fds[1], wire.data() + at, std::min<size_t>(wire.size() - at, 5000));
        if (put <= 0) break;
        at += static_cast<size_t>(put);
      }
      ::close(fds[1]);
    });
    std::vector<std::string> got;
    read_process_lines(fds[0], make_sink(got));
    writer.join();
    return got;
  };
  EXPECT_EQ(read_through([](std::vector<std::string>& got) {
              return LineSink([&got](std::string line) { got.push_back(std::move(line)); });
            }),
            want);
  EXPECT_EQ(read_through([](std::vector<std::string>& got) {
              // Inserting builds a string from each view, so nothing kept points into the reader's
              // buffer.
              return LinesSink([&got](std::span<const std::string_view> lines) {
                got.insert(got.end(), lines.begin(), lines.end());
              });
            }),
            want);
}

TEST_F(PackageRun, CaptureJoinsTheOutputWithoutTheCommandLine) {
  fake("uv", "echo a; echo b\n");
  EXPECT_EQ(run_and_capture(package_command("uv", {"x"}), env_), "a\nb");
  fake("uv", "printf 'a\\r\\n\\nb\\n\\n'\n");
  // The lines are a, empty, b and empty; joining them with line feeds leaves one at the end.
  EXPECT_EQ(run_and_capture(package_command("uv", {"x"}), env_), "a\n\nb\n");
  fake("uv", "true\n");
  EXPECT_EQ(run_and_capture(package_command("uv", {"x"}), env_), "");
  fake("uv", "echo a; exit 1\n");
  // A failed run gives no value at all, which sets it apart from the empty text of a successful
  // silent run.
  EXPECT_EQ(run_and_capture(package_command("uv", {"x"}), env_), std::nullopt);
}

TEST_F(PackageRun, EnvironmentAndWorkingFolder) {
  fake("uv", "echo \"$PATH\"; echo \"$UV_TOOL_DIR\"; echo \"$EXTRA\"; pwd\n");
  PackageCommand command = package_command("uv", {});
  // The PATH given here must not displace the workspace folders, while EXTRA has to come through.
  command.env = {{"PATH", "/bogus"}, {"EXTRA", "1"}};
  auto out = run_and_capture(command,
                             runtime_workspace::build_runtime_env(workspace_, env_.runtime_paths));
  ASSERT_TRUE(out);
  const std::string first_dir = runtime_workspace::path_text(runtime() / "pnpm");
  EXPECT_EQ(out->rfind(first_dir + ":", 0), 0u) << *out;
  EXPECT_NE(out->find("\n" + runtime_workspace::path_text(runtime() / "uv" / "tools") + "\n"),
            std::string::npos);
  // pwd prints right after EXTRA. The path is made canonical because the temp folder may be
  // reached through a symbolic link.
  EXPECT_NE(out->find("\n1\n" + fs::canonical(runtime()).string()), std::string::npos) << *out;
}

// A data folder whose runtime folders were never made: the folder is what is missing, not uv.
TEST_F(PackageRun, AMissingWorkingFolderIsNamed) {
  fake("uv", "exit 0\n");
  // The script lies outside the workspace and survives this, so the working folder is all that is
  // missing.
  fs::remove_all(runtime());
  auto ran = run_package_manager(package_command("uv", {"sync"}), env_, lines_.sink(), 10);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "uv を起動できませんでした: 作業フォルダ " +
                             runtime_workspace::path_text(runtime()) + " がありません");
  PackageCommand command = package_command("uv", {"sync"});
  command.cwd = dir_.path() / "gone";
  EXPECT_EQ(run_package_manager(command, env_, lines_.sink(), 10).error(),
            "uv を起動できませんでした: 作業フォルダ " +
                runtime_workspace::path_text(dir_.path() / "gone") + " がありません");
}

TEST_F(PackageRun, AProgramThatCannotStartStillShowsItsLine) {
  auto ran = run_package_manager(package_command("tarn-no-such-manager", {"install", "x"}), env_,
                                 lines_.sink(), 10);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "tarn-no-such-manager を起動できませんでした: No such file or directory");
  // The command line is sent even though no process ever ran, and nothing follows it.
  EXPECT_EQ(lines_.get(), (std::vector<std::string>{"$ tarn-no-such-manager install x"}));
}

}  // namespace package_run_test
}  // namespace tarn_agent::infra::packages
