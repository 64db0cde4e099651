/*
 * Drives the jobs that install runtimes and add or remove package managers, with small shell
 * scripts standing in for the real programs. A case writes its fake programs and, where detection
 * matters, narrows PATH; it then runs a job and compares the returned rows or error text, the
 * lines gathered by events(), and what is left on disk. The events pile up over the whole test, so
 * cases with several jobs look at the last line or skip those already seen. Malformed input is
 * refused without an event, while a failure inside a running job adds a line that starts with 失敗.
 */
#include "infra/packages/bootstrap.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/packages/package_commands.h"
#include "commands/packages/package_job.h"
#include "infra/mcp/registry.h"
#include "package_fixture.h"
#include "support/scoped_env.h"

namespace tarn_agent::commands::packages {
namespace bootstrap_test {

namespace fs = std::filesystem;
namespace ws = infra::runtime_workspace;
namespace pk = infra::packages;
using packages_test::PackageCommandFixture;
using Strings = std::vector<std::string>;

class RuntimeBootstrap : public PackageCommandFixture {};

// The name's "first line" means the first line with text: the fake prints an empty line, then the
// path padded with spaces, then /nope. Success shows that blank lines are skipped and the padding
// is trimmed.
TEST_F(RuntimeBootstrap, PythonThroughUvFindsTheFirstLinesFile) {
  const fs::path python = dir_.write("py/bin/python3.12", "");
  // The job calls `uv python install 3.12` and `uv python find 3.12`, so $2 tells the two steps
  // apart and $3 is the version.
  fake_setting("uv", "case \"$2\" in install) echo installing $3 ;; find) printf '\\n  " +
                         python.string() + "  \\n/nope\\n' ;; esac\n");
  // The version goes in with spaces around it, and the command line expected below has them
  // removed.
  auto rows = bootstrap_runtime(*app_, services(), "python", " 3.12 ");
  ASSERT_TRUE(rows) << rows.error().display();
  // The install step's command and output become events. The find step stays silent: neither its
  // command line nor its output is in the list.
  EXPECT_EQ(events(), (Strings{"$ uv python install 3.12", "installing 3.12",
                               "python を確認しました: " + python.string()}));
  // The scoop row, then the seven probed runtimes.
  EXPECT_EQ(rows->size(), 8u);
}

// The file that exists is named on the second line, so a lookup that tried further lines would
// succeed here. A first line naming no file must end the job with an error.
TEST_F(RuntimeBootstrap, AFirstLineNamingNoFileFails) {
  const fs::path python = dir_.write("py/bin/python3", "");
  // The closing `exit 0` lets the install step succeed, since the bracket test alone would return
  // 1 for it. The failure below therefore comes from the path lookup and not from an exit code.
  fake_setting("uv", "[ \"$2\" = find ] && printf '/nope\\n" + python.string() + "\\n'\nexit 0\n");
  auto rows = bootstrap_runtime(*app_, services(), "python", "3.12");
  const std::string text = "python 3.12 の実行ファイルを導入後に見つけられませんでした";
  EXPECT_EQ(rows.error().display(), text);
  EXPECT_EQ(events(), (Strings{"$ uv python install 3.12", "失敗: " + text}));
}

TEST_F(RuntimeBootstrap, NodeThroughPnpm) {
  fake_setting("pnpm", "exit 0\n");
  // This pnpm prints nothing, so the job can learn no path from it. Node counts as installed
  // because an executable lies at this fixed place in the workspace, which the test puts there
  // beforehand.
  const fs::path node = runtime() / "pnpm" / "node";
  script(fs::relative(node, dir_.path()), "exit 0\n");
  auto rows = bootstrap_runtime(*app_, services(), "node", "lts");
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(events().back(), "node を確認しました: " + ws::path_text(node));
}

TEST_F(RuntimeBootstrap, RefusalsBeforeAndInsideTheFrame) {
  // The hyphen rule for package names applies to the version argument too. It is checked before
  // the job reports anything, hence the empty event list.
  EXPECT_EQ(bootstrap_runtime(*app_, services(), "python", "-h").error().display(),
            "パッケージ名を `-` で始めることはできません");
  EXPECT_TRUE(events().empty());
  const std::string python = "Python はワークスペースへ導入できません（python / node のみ）";
  // Runtime names are matched by exact case, so "Python" is refused although "python" is accepted.
  // This refusal happens inside the job and so leaves its one failure line.
  EXPECT_EQ(bootstrap_runtime(*app_, services(), "Python", "3.12").error().display(), python);
  EXPECT_EQ(events(), (Strings{"失敗: " + python}));
  // No uv configured, in the workspace or on PATH: nothing runs.
  zor_test::ScopedEnv path("PATH", (dir_.path() / "pathbin").string() + ":/usr/bin:/bin");
  EXPECT_EQ(bootstrap_runtime(*app_, services(), "python", "3.12").error().display(),
            "uv が見つかりません。先に uv を導入してください");
  EXPECT_EQ(events().back(), "失敗: uv が見つかりません。先に uv を導入してください");
}

// Runtime detection's order: a uv or pnpm of the system's serves when the workspace has none.
TEST_F(RuntimeBootstrap, TheSystemsManagerServesWhenTheWorkspaceHasNone) {
  const fs::path python = dir_.write("py/bin/python3.12", "");
  const fs::path marker = dir_.path() / "ran";
  // Each call appends its arguments to the marker file, so the file gives both the number and the
  // order of runs. `exit 0` keeps the install and --version calls from failing on the bracket
  // test.
  script("pathbin/uv", "echo \"$@\" >> '" + marker.string() + "'\n[ \"$2\" = find ] && echo '" +
                           python.string() + "'\nexit 0\n");
  zor_test::ScopedEnv path("PATH", (dir_.path() / "pathbin").string() + ":/usr/bin:/bin");
  auto rows = bootstrap_runtime(*app_, services(), "python", "3.12");
  ASSERT_TRUE(rows) << rows.error().display();
  // Then the refresh probes it too.
  EXPECT_EQ(zor_test::read_file_bytes(marker),
            "python install 3.12\npython find 3.12\n--version\n");
  EXPECT_EQ(events().back(), "python を確認しました: " + python.string());

  // The workspace's own pnpm comes before the system's.
  const fs::path system_log = dir_.path() / "system-pnpm";
  // From here both places hold a pnpm. The system's one records its calls, so its log shows
  // whether it was chosen for the install.
  script("pathbin/pnpm", "echo \"$@\" >> '" + system_log.string() + "'\n");
  const fs::path node = runtime() / "pnpm" / "node";
  script(fs::relative(runtime() / "pnpm" / "pnpm", dir_.path()), "exit 0\n");
  script(fs::relative(node, dir_.path()), "exit 0\n");
  ASSERT_TRUE(bootstrap_runtime(*app_, services(), "node", "lts"));
  EXPECT_EQ(zor_test::read_file_bytes(system_log), "--version\n");  // the refresh's probe only
  EXPECT_EQ(events().back(), "node を確認しました: " + ws::path_text(node));
}

class ManagerBootstrap : public PackageCommandFixture {};

TEST_F(ManagerBootstrap, ScoopAndItsManagersAreNotAvailable) {
  // Whichever of the three fake programs runs would create this file. That it is still absent at
  // the end shows that no download, unpacking or PowerShell step was tried.
  const fs::path calls = dir_.path() / "calls";
  for (const char* program : {"curl", "tar", "powershell"}) {
    script(fs::path("pathbin") / program,
           "echo " + std::string(program) + " >> '" + calls.string() + "'\n");
  }
  zor_test::ScopedEnv path("PATH", (dir_.path() / "pathbin").string() + ":/usr/bin:/bin");
  const std::string text(pk::kScoopWindowsOnly);
  EXPECT_EQ(bootstrap_scoop(*app_, services()).error().display(), text);
  EXPECT_EQ(bootstrap_manager(*app_, services(), "scoop").error().display(), text);
  // uv and cargo come from the system's own package manager.
  const std::string uv =
      "uv はこのシステムのパッケージマネージャで導入してください（例: pipx install uv）";
  const std::string cargo =
      "cargo はこのシステムのパッケージマネージャで導入してください（例: rustup）";
  EXPECT_EQ(bootstrap_manager(*app_, services(), "uv").error().display(), uv);
  EXPECT_EQ(bootstrap_manager(*app_, services(), "cargo").error().display(), cargo);
  // The four refusals each leave exactly one failure line, in call order. Asking for scoop
  // directly or by its manager name gives the same text.
  EXPECT_EQ(events(), (Strings{"失敗: " + text, "失敗: " + text, "失敗: " + uv, "失敗: " + cargo}));
  EXPECT_FALSE(fs::exists(calls));
  // Manager names are case-sensitive as well: "Cargo" misses the advice given for "cargo" and gets
  // the general refusal.
  EXPECT_EQ(bootstrap_manager(*app_, services(), "Cargo").error().display(),
            "Cargo の本体はアプリから導入できません");
  EXPECT_EQ(uninstall_manager(*app_, services(), "node").error().display(),
            "node はこの経路では削除できません");
  // Removing git depends on scoop. With no scoop script in the workspace the answer is that scoop
  // was not found; a later case puts the script there and gets the Windows-only text for the same
  // call.
  EXPECT_EQ(uninstall_manager(*app_, services(), "git").error().display(),
            "scoop が見つかりません");
}

TEST_F(ManagerBootstrap, AnInstalledShimIsReportedAndRefreshed) {
  // A uv among scoop's shims counts as installed even though scoop itself cannot be used on this
  // system.
  script(fs::relative(workspace_.scoop_dir() / "shims" / "uv", dir_.path()), "exit 0\n");
  auto rows = bootstrap_manager(*app_, services(), "uv");
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(events(), (Strings{"uv は導入済みです"}));
  // The scoop row, then the seven probed runtimes.
  EXPECT_EQ(rows->size(), 8u);
}

TEST_F(ManagerBootstrap, AManagerOfTheSystemsIsReportedInstalled) {
  const fs::path calls = dir_.path() / "calls";
  const fs::path cargo = script("pathbin/cargo", "echo cargo >> '" + calls.string() + "'\n");
  zor_test::ScopedEnv path("PATH", (dir_.path() / "pathbin").string() + ":/usr/bin:/bin");
  ASSERT_TRUE(bootstrap_manager(*app_, services(), "cargo"));
  const Strings lines = events();
  // front() on an empty vector is undefined, so the test must stop here if nothing was reported.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "cargo は導入済みです");
  // Only the version probe of the refresh ran it.
  EXPECT_EQ(zor_test::read_file_bytes(calls), "cargo\n");
}

TEST_F(ManagerBootstrap, PnpmNeedsAnNpm) {
  // The system directories are left out here, unlike in the other cases, so that an npm installed
  // on the test machine cannot be found.
  zor_test::ScopedEnv path("PATH", (dir_.path() / "pathbin").string());
  EXPECT_EQ(bootstrap_manager(*app_, services(), "pnpm").error().display(),
            "npm が見つかりません。先に npm を導入してください");
  EXPECT_EQ(events(), (Strings{"失敗: npm が見つかりません。先に npm を導入してください"}));
}

// The workspace's pnpm, put there by bootstrap_manager, is what uninstall_manager removes; a
// pnpm of the system's is left alone and detection falls back to it.
TEST_F(ManagerBootstrap, TheWorkspacesPnpmIsRemovedAgain) {
  // npm's layout: the program under <prefix>/bin, its package beside it.
  fake_setting("npm",
               "mkdir -p \"$4/bin\" \"$4/lib/node_modules/pnpm\"\n"
               "printf '#!/bin/sh\\necho 10.0.0\\n' > \"$4/bin/pnpm\"\nchmod +x \"$4/bin/pnpm\"\n");
  // The two programs print different versions, 10.0.0 for the one the fake npm writes and 9.0.0
  // for the system's, so the version in the last row tells which was probed. The fake npm uses
  // mkdir and chmod, which is why /usr/bin and /bin stay on PATH.
  const fs::path system_pnpm = script("pathbin/pnpm", "echo 9.0.0\n");
  zor_test::ScopedEnv path("PATH", (dir_.path() / "pathbin").string() + ":/usr/bin:/bin");
  // A fatal assertion cannot be used in a lambda that returns a value. A missing row is therefore
  // recorded as a failure and an empty row returned, so that end() is never dereferenced.
  auto pnpm_row = [](const RuntimeRows& rows) {
    auto row =
        std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.name == "pnpm"; });
    EXPECT_NE(row, rows.end());
    return row == rows.end() ? infra::runtimes::DetectedRuntime{} : *row;
  };
  auto installed = bootstrap_manager(*app_, services(), "pnpm");
  ASSERT_TRUE(installed) << installed.error().display();
  const fs::path link = runtime() / "pnpm" / "pnpm";
  const fs::path prefix = runtime() / "npm";
  EXPECT_EQ(pnpm_row(*installed).source, "managed");
  EXPECT_EQ(pnpm_row(*installed).managed_path, ws::path_text(link));

  // Marks where the install's events end, so that the slice below holds only the removal's lines.
  const size_t before = events().size();
  auto removed = uninstall_manager(*app_, services(), "pnpm");
  ASSERT_TRUE(removed) << removed.error().display();
  const Strings lines = events();
  EXPECT_EQ(Strings(lines.begin() + before, lines.end()),
            (Strings{ws::path_text(link) + " を削除します", ws::path_text(prefix) + " を削除します",
                     "pnpm を削除しました"}));
  // symlink_status looks at the link itself. A plain exists() follows it, and with the npm folder
  // gone it would report false even if the link had been left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(prefix));
  // PNPM_HOME stays for what pnpm itself installed.
  EXPECT_TRUE(fs::is_directory(runtime() / "pnpm"));
  EXPECT_TRUE(fs::exists(system_pnpm));
  const auto row = pnpm_row(*removed);
  EXPECT_EQ(row.source, "detected");
  EXPECT_EQ(row.managed_path, std::nullopt);
  EXPECT_EQ(row.path, system_pnpm.string());
  EXPECT_EQ(row.version, "9.0.0");

  // Removing it once more is a success with its own message. The system's pnpm is still there but
  // does not count as installed in the workspace.
  ASSERT_TRUE(uninstall_manager(*app_, services(), "pnpm"));
  EXPECT_EQ(events().back(), "pnpm は導入されていません");
}

// A link whose npm folder went already still counts as the workspace's pnpm and goes.
TEST_F(ManagerBootstrap, ADanglingPnpmLinkIsRemoved) {
  const fs::path link = runtime() / "pnpm" / "pnpm";
  // The link's target is never created, so a check that follows links would take this pnpm for
  // absent.
  fs::create_symlink(runtime() / "npm" / "bin" / "pnpm", link);
  ASSERT_TRUE(uninstall_manager(*app_, services(), "pnpm"));
  // Only the link is announced; the line for the npm folder seen in the previous case is missing
  // because there is no such folder.
  EXPECT_EQ(events(), (Strings{ws::path_text(link) + " を削除します", "pnpm を削除しました"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(ManagerBootstrap, RemovingScoopDeletesItsFolder) {
  const fs::path scoop = workspace_.scoop_dir();
  auto rows = uninstall_manager(*app_, services(), "scoop");
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(events(), (Strings{ws::path_text(scoop) + " を削除します", "scoop を削除しました"}));
  EXPECT_FALSE(fs::exists(scoop));
  // A second removal with nothing left is reported as success, not as an error.
  ASSERT_TRUE(uninstall_manager(*app_, services(), "scoop"));
  EXPECT_EQ(events().back(), "scoop は導入されていません");
}

TEST_F(ManagerBootstrap, WithScoopPresentItsManagersStayUnavailableAndScoopGoesWhole) {
  const fs::path calls = dir_.path() / "calls";
  script("pathbin/powershell", "echo powershell >> '" + calls.string() + "'\n");
  zor_test::ScopedEnv path("PATH", (dir_.path() / "pathbin").string() + ":/usr/bin:/bin");
  const fs::path scoop = workspace_.scoop_dir();
  // Besides scoop's own script, uv gets a shim and an app folder, so it looks like a program
  // installed through scoop.
  for (const fs::path& file : {workspace_.scoop_script_path(), scoop / "shims" / "uv",
                               scoop / "apps" / "uv" / "current" / "uv"}) {
    dir_.write(fs::relative(file, dir_.path()), "x");
  }
  const std::string text(pk::kScoopWindowsOnly);
  for (const char* manager : {"uv", "cargo", "git"}) {
    EXPECT_EQ(uninstall_manager(*app_, services(), manager).error().display(), text) << manager;
  }
  EXPECT_EQ(events(), Strings(3, "失敗: " + text));
  EXPECT_FALSE(fs::exists(calls));
  // The refused removals must not have touched the folder; only the request for scoop itself
  // deletes it, with uv's files inside.
  EXPECT_TRUE(fs::exists(workspace_.scoop_script_path()));

  auto rows = uninstall_manager(*app_, services(), "scoop");
  ASSERT_TRUE(rows) << rows.error().display();
  const Strings lines = events();
  // The first three events are the refusals above, so the comparison starts after them.
  EXPECT_EQ(Strings(lines.begin() + 3, lines.end()),
            (Strings{ws::path_text(scoop) + " を削除します", "scoop を削除しました"}));
  EXPECT_FALSE(fs::exists(scoop));
  EXPECT_EQ(rows->size(), 8u);
}

TEST_F(ManagerBootstrap, ASuccessRestartsTheGlobalServers) {
  const fs::path log = dir_.path() / "mcp.log";
  const fs::path script_file = dir_.write("mcp.json", "{\"log\": \"" + log.string() + "\"}");
  infra::settings::McpServerConfig server;
  server.id = "fake";
  server.name = "fake";
  server.enabled = true;
  server.command = FAKE_MCP_SERVER;
  server.args = {"--script", script_file.string()};
  auto settings = state_->settings.copy();
  settings.mcp_servers = {server};
  state_->settings.replace(settings);
  // Starts the configured server for the first time, which gives the count of 1 that the later
  // checks build on.
  refresh_runtime_state(services());
  // Counts server starts by the handshake requests in the fake server's log, with a missing log
  // counting as zero. The quotes belong to the search text: without them the protocol's
  // "notifications/initialized" message would match too.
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

  script(fs::relative(workspace_.scoop_dir() / "shims" / "uv", dir_.path()), "exit 0\n");
  auto rows = bootstrap_manager(*app_, services(), "uv");
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(rows->size(), 8u);
  // Finding uv already installed counts as a success, so it restarts the server just as a real
  // install would: one more handshake, 2 in all.
  EXPECT_EQ(initializes(), 2u);
  auto statuses = state_->mcp.global->statuses();
  EXPECT_EQ(statuses.at("fake").state, infra::mcp::McpServerState::kReady);
  // A failed job restarts nothing.
  EXPECT_FALSE(bootstrap_manager(*app_, services(), "Cargo"));
  EXPECT_EQ(initializes(), 2u);
}

}  // namespace bootstrap_test
}  // namespace tarn_agent::commands::packages
