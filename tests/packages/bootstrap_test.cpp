/*
 * Runs the jobs that install runtimes and remove package managers against shell scripts that stand
 * in for the real programs. Each job is checked twice: by its result, which is the refreshed
 * runtime rows or an error text, and by events(), the progress lines it reported so far. The lines
 * pile up over a test, so later checks look at the last one or skip the earlier ones. Programs
 * that must not run leave a file behind when started, and the tests check that the file is
 * missing.
 */
#include "infra/packages/bootstrap.h"

#include <gtest/gtest.h>

#include "commands/packages/package_commands.h"
#include "commands/packages/package_job.h"
#include "infra/mcp/registry.h"
#include "package_fixture.h"

namespace tarn_agent::commands::packages {
namespace {

namespace fs = std::filesystem;
namespace ws = infra::runtime_workspace;
namespace pk = infra::packages;
using packages_test::PackageCommandFixture;
using Strings = std::vector<std::string>;

// Adds nothing to the shared fixture; it only gives these tests their own suite name.
class RuntimeBootstrap : public PackageCommandFixture {};

TEST_F(RuntimeBootstrap, PythonThroughUvFindsTheFirstLinesFile) {
  // An empty file is enough here: the job confirms the interpreter by the path it is given.
  const fs::path python = dir_.write("py/bin/python3.12", "");
  // For "uv python install 3.12" the script sees install as $2 and 3.12 as $3. For find it prints
  // a blank line, the path with spaces around it, then a path that does not exist. The job has to
  // skip the blank line and trim the next one to succeed.
  fake_setting("uv", "case \"$2\" in install) echo installing $3 ;; find) printf '\\n  " +
                         python.string() + "  \\n/nope\\n' ;; esac\n");
  auto rows = bootstrap_runtime(*app_, "python", " 3.12 ");
  ASSERT_TRUE(rows) << rows.error();
  // The version was passed as " 3.12 " and shows up trimmed. The find call leaves no line of its
  // own, neither its command nor its output.
  EXPECT_EQ(events(), (Strings{"$ uv python install 3.12", "installing 3.12",
                               "python を確認しました: " + python.string()}));
  // The scoop row, then the seven probed runtimes.
  EXPECT_EQ(rows->size(), 8u);
}

TEST_F(RuntimeBootstrap, AFirstLineNamingNoFileFails) {
  const fs::path python = dir_.write("py/bin/python3", "");
  // The install call fails the test on $2 and prints nothing, so the closing exit 0 is what makes
  // it succeed. For find the existing file comes second, after /nope, and must not be picked up.
  fake_setting("uv", "[ \"$2\" = find ] && printf '/nope\\n" + python.string() + "\\n'\nexit 0\n");
  auto rows = bootstrap_runtime(*app_, "python", "3.12");
  const std::string text = "python 3.12 の実行ファイルを導入後に見つけられませんでした";
  EXPECT_EQ(rows.error(), text);
  // The error text is also reported as a progress line, with the failure prefix in front.
  EXPECT_EQ(events(), (Strings{"$ uv python install 3.12", "失敗: " + text}));
}

TEST_F(RuntimeBootstrap, NodeThroughPnpm) {
  fake_setting("pnpm", "exit 0\n");
  // The fake pnpm installs nothing, so node is put in place beforehand, at the path where the job
  // looks for it once pnpm has succeeded.
  const fs::path node = runtime() / "pnpm" / "node";
  script(fs::relative(node, dir_.path()), "exit 0\n");
  auto rows = bootstrap_runtime(*app_, "node", "lts");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(events().back(), "node を確認しました: " + ws::path_text(node));
}

TEST_F(RuntimeBootstrap, RefusalsBeforeAndInsideTheFrame) {
  // A name or version starting with a dash could be read as an option by the manager. It is
  // refused before the job begins, so no failure line is reported.
  EXPECT_EQ(bootstrap_runtime(*app_, "python", "-h").error(),
            "パッケージ名を `-` で始めることはできません");
  EXPECT_TRUE(events().empty());
  const std::string python = "Python はワークスペースへ導入できません（python / node のみ）";
  // Runtime names are case-sensitive: "Python" is refused although "python" is accepted. This
  // refusal happens inside the job and therefore does leave a line.
  EXPECT_EQ(bootstrap_runtime(*app_, "Python", "3.12").error(), python);
  EXPECT_EQ(events(), (Strings{"失敗: " + python}));
  // A uv only on PATH does not count.
  const fs::path marker = dir_.path() / "ran";
  script("pathbin/uv", "touch '" + marker.string() + "'\n");
  zor_test::ScopedEnv path("PATH", (dir_.path() / "pathbin").string() + ":/usr/bin:/bin");
  EXPECT_EQ(bootstrap_runtime(*app_, "python", "3.12").error(),
            "uv が見つかりません。先に uv を導入してください");
  // The uv on PATH would have created the marker, so its absence shows that the script never ran.
  EXPECT_FALSE(fs::exists(marker));
}

class ManagerBootstrap : public PackageCommandFixture {};

TEST_F(ManagerBootstrap, ScoopAndItsManagersAreNotAvailable) {
  const fs::path calls = dir_.path() / "calls";
  // Each fake appends its name to the calls file, so a single start of any of them would create
  // it.
  for (const char* program : {"curl", "tar", "powershell"}) {
    script(fs::path("pathbin") / program,
           "echo " + std::string(program) + " >> '" + calls.string() + "'\n");
  }
  zor_test::ScopedEnv path("PATH", (dir_.path() / "pathbin").string() + ":/usr/bin:/bin");
  const std::string text(pk::kScoopWindowsOnly);
  EXPECT_EQ(bootstrap_scoop(*app_).error(), text);
  for (const char* manager : {"scoop", "uv", "cargo"}) {
    EXPECT_EQ(bootstrap_manager(*app_, manager).error(), text) << manager;
  }
  // Four copies of the same line: one from bootstrap_scoop and one for each of the three managers
  // in the loop.
  EXPECT_EQ(events(), Strings(4, "失敗: " + text));
  EXPECT_FALSE(fs::exists(calls));
  // These calls come after the events check because their own failure lines would change the
  // count. "Cargo" with a capital is not the known "cargo" and gets a different refusal.
  EXPECT_EQ(bootstrap_manager(*app_, "Cargo").error(), "Cargo の本体はアプリから導入できません");
  EXPECT_EQ(uninstall_manager(*app_, "node").error(), "node はこの経路では削除できません");
  EXPECT_EQ(uninstall_manager(*app_, "git").error(), "scoop が見つかりません");
}

TEST_F(ManagerBootstrap, AnInstalledShimIsReportedAndRefreshed) {
  // The empty shim file alone makes uv count as installed. That is looked at before the
  // Windows-only refusal, which uv gets when no shim is there.
  dir_.write(fs::relative(ws::scoop_dir() / "shims" / "uv", dir_.path()), "");
  auto rows = bootstrap_manager(*app_, "uv");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(events(), (Strings{"uv は導入済みです"}));
  // The scoop row, then the seven probed runtimes.
  EXPECT_EQ(rows->size(), 8u);
}

TEST_F(ManagerBootstrap, RemovingScoopDeletesItsFolder) {
  const fs::path scoop = ws::scoop_dir();
  auto rows = uninstall_manager(*app_, "scoop");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(events(), (Strings{ws::path_text(scoop) + " を削除します", "scoop を削除しました"}));
  EXPECT_FALSE(fs::exists(scoop));
  // Removing it a second time is a success with a notice, not an error.
  ASSERT_TRUE(uninstall_manager(*app_, "scoop"));
  EXPECT_EQ(events().back(), "scoop は導入されていません");
}

TEST_F(ManagerBootstrap, WithScoopPresentItsManagersStayUnavailableAndScoopGoesWhole) {
  const fs::path calls = dir_.path() / "calls";
  script("pathbin/powershell", "echo powershell >> '" + calls.string() + "'\n");
  zor_test::ScopedEnv path("PATH", (dir_.path() / "pathbin").string() + ":/usr/bin:/bin");
  const fs::path scoop = ws::scoop_dir();
  // With these files in place, removing git is refused as Windows-only; without them the same call
  // says that scoop was not found.
  for (const fs::path& file : {ws::scoop_script_path(), scoop / "shims" / "uv",
                               scoop / "apps" / "uv" / "current" / "uv"}) {
    dir_.write(fs::relative(file, dir_.path()), "x");
  }
  const std::string text(pk::kScoopWindowsOnly);
  for (const char* manager : {"uv", "pnpm", "cargo", "git"}) {
    EXPECT_EQ(uninstall_manager(*app_, manager).error(), text) << manager;
  }
  EXPECT_EQ(events(), Strings(4, "失敗: " + text));
  EXPECT_FALSE(fs::exists(calls));
  // The four refusals must leave the folder as it was, since the removal below needs it.
  EXPECT_TRUE(fs::exists(ws::scoop_script_path()));

  auto rows = uninstall_manager(*app_, "scoop");
  ASSERT_TRUE(rows) << rows.error();
  const Strings lines = events();
  // Skips the four refusal lines from the loop above and compares only what the removal of scoop
  // added.
  EXPECT_EQ(Strings(lines.begin() + 4, lines.end()),
            (Strings{ws::path_text(scoop) + " を削除します", "scoop を削除しました"}));
  EXPECT_FALSE(fs::exists(scoop));
  EXPECT_EQ(rows->size(), 8u);
}

TEST_F(ManagerBootstrap, ASuccessRestartsTheGlobalServers) {
  const fs::path log = dir_.path() / "mcp.log";
  // The script file tells the fake server where to write its log, which is how the test sees the
  // messages sent to it.
  const fs::path script_file = dir_.write("mcp.json", "{\"log\": \"" + log.string() + "\"}");
  infra::settings::McpServerConfig server;
  server.id = "fake";
  server.name = "fake";
  server.enabled = true;
  server.command = FAKE_MCP_SERVER;
  server.args = {"--script", script_file.string()};
  auto settings = state_->settings.copy();
  settings.mcp_servers = {server};
  // The server has to be in the settings before refresh_runtime_state, which starts it and leads
  // to the first initialize.
  state_->settings.replace(settings);
  refresh_runtime_state(*app_);
  // Counts handshakes in the log, one for each start of the server. The closing quote in the
  // search text keeps "notifications/initialized" from being counted too. A log that does not
  // exist yet counts as 0.
  auto initializes = [&] {
    const std::string text = fs::exists(log) ? zor_test::read_file_bytes(log) : "";
    size_t count = 0;
    for (size_t at = text.find("\"initialize\""); at != std::string::npos;
         at = text.find("\"initialize\"", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_EQ(initializes(), 1u);

  dir_.write(fs::relative(ws::scoop_dir() / "shims" / "uv", dir_.path()), "");
  auto rows = bootstrap_manager(*app_, "uv");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 8u);
  // The second handshake is in the log as soon as the job returns, so the restart is part of the
  // job and not left for later.
  EXPECT_EQ(initializes(), 2u);
  auto statuses = state_->mcp_registry->statuses();
  EXPECT_EQ(statuses.at("fake").state, infra::mcp::McpServerState::kReady);
  // A failed job restarts nothing.
  EXPECT_FALSE(bootstrap_manager(*app_, "Cargo"));
  EXPECT_EQ(initializes(), 2u);
}

}  // namespace
}  // namespace tarn_agent::commands::packages
