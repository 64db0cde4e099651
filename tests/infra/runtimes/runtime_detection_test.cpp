/*
 * Checks how runtimes are found and how their versions are read, with small shell scripts in
 * temporary folders in place of real programs. probe_version runs one program, probe_runtimes
 * looks names up on PATH, and runtime_sources merges such rows with managed and configured paths.
 * The scripts need /bin/sh, and one test reads process states from /proc.
 */
#include "infra/runtimes/runtime_detection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarn_agent::infra::runtimes {
namespace runtime_detection_test {

namespace fs = std::filesystem;
using testing::ElementsAre;
using zor_test::ScopedEnv;
using zor_test::TempDir;

// The owner's execute bit is what makes the written text a program; dir.write alone leaves a file
// that probing passes over.
fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  fs::path path = dir.write(name, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

struct VersionCase {
  const char* name;
  std::string body;
  std::optional<std::string> want;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class ProbeVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(ProbeVersionTest, TakesTheFirstLineOfWhatTheProgramSays) {
  TempDir dir;
  EXPECT_EQ(probe_version(script(dir, "prog", GetParam().body).string()), GetParam().want);
}

// A stdout of spaces and a newline counts as blank, so blank_stdout_uses_stderr gives "err 1.0".
// In empty_first_line stdout does hold text, but its first line is empty and "later" is not
// searched for, so there is no version. Octal 377 is the byte 0xFF, which is not valid UTF-8 and
// comes back as U+FFFD (EF BF BD).
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeVersionTest,
    testing::Values(
        VersionCase{"stdout", "echo \"Python 3.11.2\"", "Python 3.11.2"},
        VersionCase{"stderr_only", "echo \"  v1.2.3  \" >&2", "v1.2.3"},
        VersionCase{"first_of_many_lines_crlf",
                    "printf 'git version 2.45.1.windows.1\\r\\nmore\\nlines\\n'",
                    "git version 2.45.1.windows.1"},
        VersionCase{"blank_stdout_uses_stderr", "printf '  \\n'; echo err 1.0 >&2", "err 1.0"},
        VersionCase{"failing_exit_still_counts", "echo 'docker 27'; exit 3", "docker 27"},
        VersionCase{"invalid_utf8_replaced", "printf 'v\\377\\n'", "v\xef\xbf\xbd"},
        VersionCase{"empty_first_line", "printf '\\nlater\\n'", std::nullopt},
        VersionCase{"silent", "true", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeVersion, AProgramThatCannotStartHasNoVersion) {
  TempDir dir;
  EXPECT_EQ(probe_version((dir.path() / "missing").string()), std::nullopt);
  fs::path plain = dir.write("plain", "not a program");
  EXPECT_EQ(probe_version(plain.string()), std::nullopt);
}

// Zombies (Z) and dead entries (X) don't count as live, because a killed process stays listed in
// /proc until it is reaped.
bool group_has_live_process(int pgid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that aren't processes have no such stat file, and a process may vanish between the
    // listing and the open.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...: comm may hold spaces, so read after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// The script records its pid, prints half an answer and waits on a background sleep in the same
// process group. After 300 ms the partial output is dropped, and the group check would catch a
// sleep that outlived its shell. Taking the pid as group id relies on the probed program leading
// its own group.
TEST(ProbeVersion, AProgramThatNeverEndsIsKilledWithItsGroupAndHasNoVersion) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  fs::path hang = script(
      dir, "hang", "echo $$ > '" + pid_file.string() + "'; echo 'half 1.0'; sleep 1000 & wait");
  EXPECT_EQ(probe_version(hang.string(), std::chrono::milliseconds(300)), std::nullopt);
  std::ifstream in(pid_file);
  int pgid = 0;
  ASSERT_TRUE(in >> pgid);
  EXPECT_FALSE(group_has_live_process(pgid));
}

TEST(ProbeRuntimes, AnEmptySearchPathGivesSevenNameOnlyRows) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  std::vector<RuntimeInfo> want;
  // Comparing whole rows also fixes their order to that of kProbedRuntimes.
  for (std::string_view name : kProbedRuntimes) want.push_back({std::string(name), {}, {}});
  EXPECT_EQ(probe_runtimes(), want);
}

TEST(ProbeRuntimes, FindsExecutablesOnThePathInOrder) {
  TempDir first, second;
  fs::path git = script(first, "git", "echo 'git version 2.39.5'");
  fs::path python = script(second, "python", "echo 'Python 3.11.2' >&2");
  // The first folder on PATH wins, so this git must not be reported.
  script(second, "git", "echo 'shadowed'");
  first.write("node", "#!/bin/sh\necho no execute bit\n");
  ScopedEnv path("PATH", first.path().string() + ":" + second.path().string());
  auto rows = probe_runtimes();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], (RuntimeInfo{"python", python.string(), "Python 3.11.2"}));
  EXPECT_EQ(rows[1], (RuntimeInfo{"node", std::nullopt, std::nullopt}));
  EXPECT_EQ(rows[5], (RuntimeInfo{"git", git.string(), "git version 2.39.5"}));
}

// For python the configured path is blank, so the managed one is taken. For node the configured
// one wins, yet /m/node and /usr/bin/node still fill the last two fields. The version belongs to
// the chosen program: "v22 manual" comes from the script, not from the probed row's "v18
// detected".
TEST(RuntimeSources, ManualBeatsManagedBeatsDetectedAndEveryPathIsReported) {
  TempDir dir;
  const std::string manual = script(dir, "manual-node", "echo 'v22 manual'").string();
  const std::string managed = script(dir, "managed-python", "echo 'Python managed'").string();
  const std::vector<RuntimeInfo> probed{
      {"python", "/usr/bin/python", "Python detected"},
      {"node", "/usr/bin/node", "v18 detected"},
      {"git", "/usr/bin/git", "git detected"},
      {"docker", std::nullopt, std::nullopt},
      {"uv", std::nullopt, std::nullopt},
  };
  // "Uv" here and "Git" below differ in case from the probed names and so match nothing.
  const std::map<std::string, std::string> managed_map{
      {"python", managed}, {"node", "/m/node"}, {"Uv", "/m/Uv"}};
  const std::map<std::string, std::string> runtime_paths{
      {"python", "   "}, {"node", manual}, {"Git", "/elsewhere/git"}};

  auto rows = runtime_sources(probed, managed_map, runtime_paths);
  EXPECT_THAT(rows, ElementsAre(DetectedRuntime{"python", managed, "Python managed", "managed",
                                                managed, "/usr/bin/python"},
                                DetectedRuntime{"node", manual, "v22 manual", "manual", "/m/node",
                                                "/usr/bin/node"},
                                DetectedRuntime{"git", "/usr/bin/git", "git detected", "detected",
                                                std::nullopt, "/usr/bin/git"},
                                DetectedRuntime{"docker", std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt},
                                DetectedRuntime{"uv", std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt}));
}

}  // namespace runtime_detection_test
}  // namespace tarn_agent::infra::runtimes
