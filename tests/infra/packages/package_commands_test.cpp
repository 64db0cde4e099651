/*
 * Exercises installing, removing and listing packages, from the single-job lock down to the
 * parsers of each manager's output. An install checks the name and project, runs the manager while
 * its command lines become events, then reads the package list again; it succeeds only if the
 * package is in that list, and a removal only if it is gone. Fake managers therefore have to write
 * the files that the listing reads, not just exit with 0. Other cases cover the tool definitions
 * handed to the agent and how errors map to refusals or faults.
 */
#include "commands/packages/package_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/packages/package_bodies.h"
#include "commands/packages/package_job.h"
#include "infra/packages/installed_list.h"
#include "ipc/replies.h"
#include "package_fixture.h"
#include "store/projects.h"
#include "util/process.h"

namespace tarn_agent::commands::packages {
namespace package_commands_test {

namespace fs = std::filesystem;
namespace ws = infra::runtime_workspace;
namespace pk = infra::packages;
using packages_test::PackageCommandFixture;
using Strings = std::vector<std::string>;

class PackageJob : public PackageCommandFixture {};

TEST_F(PackageJob, ASecondJobIsRefusedAtOnceAndAListingRunsMeanwhile) {
  // Two marker files keep the threads in step: the fake uv creates `started` once the install is
  // running, and it finishes only when the test creates `gate`.
  const fs::path gate = dir_.path() / "gate";
  const fs::path started = dir_.path() / "started";
  // The first job's manager waits until the test opens the gate.
  fake_setting("uv", "[ \"$2\" = install ] || exit 1\ntouch '" + started.string() +
                         "'\nwhile [ ! -e '" + gate.string() +
                         "' ]; do sleep 0.01; done\nexit 3\n");
  // launch::async forces a thread of its own. A deferred task would start only at get(), and the
  // loop waiting for `started` would never end.
  auto first = std::async(std::launch::async, [&] {
    return install_package(*app_, services(), PackageManager::kUv, PackageKind::kCli, "foo",
                           std::nullopt);
  });
  while (!fs::exists(started)) std::this_thread::yield();
  const size_t before = events().size();
  auto second = install_package(*app_, services(), PackageManager::kPnpm, PackageKind::kCli, "bar",
                                std::nullopt);
  // The checks up to the opening of the gate do not abort the test, and this has to stay so. The
  // future's destructor waits for the first job, so an early return would hang on a gate that
  // nobody opens.
  EXPECT_EQ(second.error(), PackageError::job_busy());
  EXPECT_EQ(second.error().display(), std::string(kJobBusyText));
  // The refused job adds no event, so its refusal does not mix with the running job's output.
  EXPECT_EQ(events().size(), before);
  auto busy_runtime = bootstrap_runtime(*app_, services(), "python", "3.12");
  EXPECT_EQ(busy_runtime.error(), PackageError::job_busy());
  // A listing does not look at the lock (the fake's own list run sees no gate and fails: no rows).
  EXPECT_TRUE(list_packages(services(), std::nullopt));
  dir_.write("gate", "");
  auto done = first.get();
  // The fake's exit code 3 is quoted in the error, together with the command line that was run.
  EXPECT_EQ(done.error().display(), "uv tool install foo が終了コード 3 で失敗しました");
  EXPECT_EQ(events().back(), "失敗: uv tool install foo が終了コード 3 で失敗しました");
  // The lock went with the job.
  EXPECT_TRUE(app::take_package_job(state_->runtimes));
}

// A project that is not there and a job already running are refused; the rest are faults.
TEST(PackageFailure, EachKindHasItsTextAndCode) {
  using Code = CommandError::Code;
  struct Case {
    PackageError error;
    Code code;
    std::string text;
  };
  const Case cases[] = {
      {PackageError::project_not_found("p1"), Code::kRefused, "プロジェクトが見つかりません: p1"},
      {PackageError::job_busy(), Code::kRefused, std::string(kJobBusyText)},
      {PackageError::failed("uv tool install foo が終了コード 3 で失敗しました"), Code::kFault,
       "uv tool install foo が終了コード 3 で失敗しました"},
      // A failure whose text merely begins like the not-found one is still a fault.
      {PackageError::failed("プロジェクトが見つかりません: x"), Code::kFault,
       "プロジェクトが見つかりません: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The code follows from the kind of error and not from its text, which is why two errors with
    // nearly the same wording get different codes.
    EXPECT_EQ(package_failure(c.error), (CommandError{c.code, c.text}));
  }
}

TEST_F(PackageJob, FindProject) {
  auto project = zor_core::store::insert_project(*state_->store, "p", dir_.path().string());
  ASSERT_TRUE(project);
  // Giving no project is a success that holds no path, which differs from the error for an unknown
  // id.
  EXPECT_EQ(find_project(*state_->store, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(find_project(*state_->store, project->id).value(), dir_.path());
  EXPECT_EQ(find_project(*state_->store, "nope").error(), PackageError::project_not_found("nope"));
  EXPECT_EQ(find_project(*state_->store, "nope").error().display(),
            "プロジェクトが見つかりません: nope");
  // A store that cannot be read gives the store's own text, not the not-found one.
  zor_test::sqlite3_shell(dir_.path() / "zor.db", "DROP TABLE projects;");
  // The table was dropped behind the open store, so the id's lookup now fails in SQLite. The error
  // has the kind kFailed, and a caller can tell it from a project that does not exist.
  auto broken = find_project(*state_->store, project->id);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, PackageError::Kind::kFailed);
  EXPECT_NE(broken.error().display().find("no such table: projects"), std::string::npos)
      << broken.error().display();
  // Without an id the answer does not depend on the projects table, so it still succeeds after the
  // table is gone.
  EXPECT_EQ(find_project(*state_->store, std::nullopt).value(), std::nullopt);
}

TEST(PackageToolDefs, OneInstalledProgram) {
  // Both arguments are unusable here, the name for its space and the path for being blank. The
  // text returned shows that the path is checked first.
  EXPECT_EQ(package_tool_def("bad name", "   ", "d").error(), std::string(kNoExecutable));
  EXPECT_EQ(package_tool_def("-x", "/bin/x", "d").error(),
            "パッケージ名を `-` で始めることはできません");
  auto tool = package_tool_def(" rg ", " /opt/rg ", "rg を実行する");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->name, "rg");
  // Only the name is trimmed; the path is stored as given, with its spaces.
  EXPECT_EQ(tool->path, " /opt/rg ");
  EXPECT_TRUE(tool->pass_args);
  EXPECT_FALSE(tool->skip_approval);
  EXPECT_EQ(tool->cwd, std::nullopt);
}

TEST_F(PackageJob, ManagerToolDefsAsWrittenMatchTheGoldenFile) {
  std::string written =
      ipc::reply_text(package_manager_tool_defs(state_->settings, state_->runtimes));
  // The workspace lies in this test's temp folder; the golden file names it <runtime>.
  const std::string root = ws::path_text(runtime());
  // Searching on from the same position is enough: the text put in does not contain the root, so
  // the loop moves forward and ends.
  for (size_t at = written.find(root); at != std::string::npos; at = written.find(root, at)) {
    written.replace(at, root.size(), "<runtime>");
  }
  // The file ends with a newline that the reply text does not have, so one is added before
  // comparing.
  EXPECT_EQ(written + "\n",
            zor_test::read_file_bytes(fs::path(PACKAGES_FIXTURES) / "manager_tool_defs.json"));
}

TEST_F(PackageJob, ManagerToolDefsOnAFreshWorkspace) {
  auto tools = package_manager_tool_defs(state_->settings, state_->runtimes);
  ASSERT_EQ(tools.size(), 4u);
  const std::string py = ws::path_text(workspace_.py_dir());
  Strings paths;
  for (const auto& tool : tools) {
    paths.push_back(*tool.path);
    EXPECT_TRUE(tool.pass_args);
    EXPECT_FALSE(tool.skip_approval);
    EXPECT_EQ(tool.cwd, ws::path_text(runtime()));
    // The tool's name doubles as the key for its environment, so renaming a tool would also change
    // which variables it is given.
    EXPECT_EQ(tool.env, workspace_.child_env(tool.name));
  }
  // The order is fixed, and tests here pick tools by index: 0 is pnpm, 1 is uv, 3 is scoop. With
  // nothing installed the first three are bare program names, while scoop points at the shell that
  // prints its refusal.
  EXPECT_EQ(paths, (Strings{"pnpm", "uv", "cargo", "/bin/sh"}));
  const std::string& uv = tools[1].description;
  EXPECT_EQ(
      uv,
      "Python のパッケージマネージャ。CLI は [\"tool\",\"install\",\"<pkg>\"]、ライブラリは "
      "[\"add\",\"--project\",\"" +
          py +
          "\",\"<pkg>\"] で導入する。ライブラリを使うスクリプトは "
          "[\"run\",\"--project\",\"" +
          py +
          "\",\"<スクリプトの絶対パス>\"] で実行する（スクリプトはどこに置いてもよい）。一度き"
          "りなら [\"run\",\"--with\",\"<pkg>\",\"<スクリプト>\"] で事前導入なしに実行できる");
  EXPECT_NE(tools[0].description.find("**作業ルートのプロジェクトへ**"), std::string::npos);
}

// The agent may call the scoop tool like the others; it answers that scoop is not available.
TEST_F(PackageJob, TheScoopToolAnswersThatScoopIsWindowsOnly) {
  auto tools = package_manager_tool_defs(state_->settings, state_->runtimes);
  ASSERT_EQ(tools.size(), 4u);
  const auto& scoop = tools[3];
  EXPECT_EQ(scoop.name, "scoop");
  EXPECT_NE(scoop.description.find("Windows 向けの CLI パッケージマネージャ"), std::string::npos);
  ASSERT_TRUE(scoop.pass_args);
  zor_core::process::Spec spec;
  spec.program = *scoop.path;
  // The tool's own arguments come first and the caller's follow, which is the order the scoop
  // entry depends on to print its message.
  spec.args = scoop.args;
  // `-i` is also an option of sh itself. The plain message and exit code below show that it is
  // taken as an argument and does not change how the shell starts.
  for (const char* arg : {"install", "-i", "ripgrep"}) spec.args.push_back(arg);
  auto ran = zor_core::process::run(spec);
  ASSERT_TRUE(ran);
  // The message goes to standard error with exit code 1, so a caller sees a failed command and not
  // an empty success.
  EXPECT_EQ(ran->err, "scoop は Windows 専用のため、このシステムでは使えません\n");
  EXPECT_EQ(ran->out, "");
  EXPECT_EQ(ran->ending, zor_core::process::Ending::kExited);
  EXPECT_EQ(ran->exit_code, 1);
}

class PackageInstall : public PackageCommandFixture {};

// A fake uv that records its calls and writes what the real one writes into the py project.
std::string fake_uv_body(const fs::path& log, bool installs) {
  // Records one line per call with all its arguments, then acts on the first one. The positions
  // match the real command lines: in `init --bare --project <py>` the folder is $4, in `add
  // --project <py> <pkg>` it is $3 and the package $4.
  std::string body = "echo \"$*\" >> '" + log.string() + "'\n";
  body += "case \"$1\" in\n";
  body +=
      "  init) printf '[project]\\nname = \"py\"\\ndependencies = []\\n' > \"$4/pyproject.toml\" "
      ";;\n";
  // Without this branch `add` matches no case and the script still exits with 0. That is how a
  // test gets an install that claims success but changes nothing.
  if (installs) {
    body +=
        "  add) printf '[project]\\nname = \"py\"\\ndependencies = [\"%s\"]\\n' \"$4\" > "
        "\"$3/pyproject.toml\" ;;\n";
  }
  // Prints a line and leaves pyproject.toml alone, so a package listed there stays listed after a
  // "successful" removal.
  body += "  remove) echo removed ;;\n";
  body += "  tool) echo 'No tools installed' ;;\n";
  body += "esac\n";
  return body;
}

// The shared py project does not exist yet, so the job runs `uv init` before `uv add`. The package
// name is passed with spaces around it and appears trimmed in the command.
TEST_F(PackageInstall, AUvLibraryWithoutAProjectInitialisesTheSharedProject) {
  const fs::path log = dir_.path() / "uv.log";
  fake_setting("uv", fake_uv_body(log, true));
  auto rows = install_package(*app_, services(), PackageManager::kUv, PackageKind::kLibrary,
                              " requests ", std::nullopt);
  ASSERT_TRUE(rows) << rows.error().display();
  const std::string py = ws::path_text(workspace_.py_dir());
  Strings got = events();
  // The checks index the first two lines and use back(), so a shorter list must end the test.
  // Further lines in between are allowed.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "$ uv init --bare --project " + py);
  EXPECT_EQ(got[1], "$ uv add --project " + py + " requests");
  EXPECT_EQ(got.back(), "requests を確認しました");
  ASSERT_EQ(rows->size(), 1u);
  // The fake writes the dependency as plain "requests", so the row has no version.
  EXPECT_EQ((*rows)[0],
            (pk::InstalledPackage{
                PackageManager::kUv, PackageKind::kLibrary, "requests", std::nullopt, {}}));
}

TEST_F(PackageInstall, AnInstallThatLeavesNoRowFailsAndARemovalThatLeavesOneToo) {
  const fs::path log = dir_.path() / "uv.log";
  fake_setting("uv", fake_uv_body(log, false));
  // uv exits with 0 here, but the package is missing from the file read afterwards, and that
  // decides the result.
  auto rows = install_package(*app_, services(), PackageManager::kUv, PackageKind::kLibrary,
                              "requests", std::nullopt);
  const std::string missing =
      "requests は導入後の一覧に現れませんでした（インストールは完了していません）";
  EXPECT_EQ(rows.error().display(), missing);
  EXPECT_EQ(events().back(), "失敗: " + missing);
  // Puts the package into the project by hand, since the fake install wrote none. "requests>=2"
  // still matches the name "requests" when the removal looks for leftovers.
  dir_.write(fs::relative(workspace_.py_dir(), dir_.path()) / "pyproject.toml",
             "dependencies = [\"requests>=2\"]\n");
  auto removed = uninstall_package(*app_, services(), PackageManager::kUv, PackageKind::kLibrary,
                                   "requests", std::nullopt);
  EXPECT_EQ(removed.error().display(), "requests が一覧に残っています（削除できていません）");
}

TEST_F(PackageInstall, ArgumentAndRuleFailures) {
  EXPECT_EQ(
      install_package(*app_, services(), PackageManager::kUv, PackageKind::kCli, "-x", std::nullopt)
          .error()
          .display(),
      "パッケージ名を `-` で始めることはできません");
  EXPECT_EQ(install_package(*app_, services(), PackageManager::kUv, PackageKind::kCli, "x", "nope")
                .error()
                .display(),
            "プロジェクトが見つかりません: nope");
  // The bad name and the unknown project are both refused before the job reports anything.
  EXPECT_TRUE(events().empty());
  auto project = zor_core::store::insert_project(*state_->store, "p", dir_.path().string());
  ASSERT_TRUE(project);
  // The project exists this time, so the refusal comes from the rule that command-line tools take
  // no project. It happens inside the job and leaves an event.
  EXPECT_EQ(
      install_package(*app_, services(), PackageManager::kUv, PackageKind::kCli, "x", project->id)
          .error()
          .display(),
      std::string(pk::kCliNoProject));
  EXPECT_EQ(events(), (Strings{"失敗: " + std::string(pk::kCliNoProject)}));
  EXPECT_EQ(install_package(*app_, services(), PackageManager::kScoop, PackageKind::kCli, "x",
                            std::nullopt)
                .error()
                .display(),
            std::string(kScoopScriptMissing));
}

TEST_F(PackageInstall, CargoRowsComeBackFromItsRecord) {
  const std::string record = ws::path_text(workspace_.cargo_dir() / ".crates.toml");
  // Cargo's rows are read from its record file and not from command output, so the fake writes
  // that file in place of an install.
  fake_setting("cargo", "printf '[v1]\\n\"ripgrep 14.1.0 (registry+x)\" = [\"rg\"]\\n' > '" +
                            record + "'\n");
  auto rows = install_package(*app_, services(), PackageManager::kCargo, PackageKind::kCli,
                              "ripgrep", std::nullopt);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].version, "14.1.0");
  // The path is put together from the workspace's bin folder and the name in the record; the test
  // creates no rg file.
  EXPECT_EQ((*rows)[0].executables,
            (Strings{ws::path_text(workspace_.cargo_dir() / "bin" / "rg")}));
}

TEST_F(PackageInstall, EachRunHasItsTimeLimit) {
  const fs::path log = dir_.path() / "uv.log";
  fake_setting("uv", fake_uv_body(log, true));
  fake_setting("cargo", "exit 0\n");
  Strings runs;
  // The real runs, with each command line and limit noted on the way.
  const ManagerRun noted = [&](const pk::PackageCommand& command, const ws::RuntimeEnv& env,
                               const pk::LineSink& sink, std::uint64_t limit) {
    // Noted before the run, so a command is kept even when its job fails later.
    runs.push_back(pk::command_line_text(command) + " @" + std::to_string(limit));
    return pk::run_package_manager(command, env, sink, limit);
  };
  // This cargo exits with 0 but writes no record, so the job fails after its run. The failure does
  // not matter here, as only the limit is wanted.
  EXPECT_EQ(install_package(*app_, services(), PackageManager::kCargo, PackageKind::kCli, "ripgrep",
                            std::nullopt, noted)
                .error()
                .display(),
            "ripgrep は導入後の一覧に現れませんでした（インストールは完了していません）");
  ASSERT_TRUE(install_package(*app_, services(), PackageManager::kUv, PackageKind::kLibrary,
                              "requests", std::nullopt, noted));
  const std::string py = ws::path_text(workspace_.py_dir());
  // Cargo gets a limit of 1800, and uv's init and add get 600 each rather than sharing one. The
  // listing afterwards does not go through the passed runner, so it adds no entry.
  EXPECT_EQ(runs, (Strings{"cargo install --locked ripgrep @1800",
                           "uv init --bare --project " + py + " @600",
                           "uv add --project " + py + " requests @600"}));
}

class PackageList : public testing::Test {};

TEST_F(PackageList, UvToolList) {
  // A line starting with "- " belongs to the tool above it, so the first one, which has no tool
  // yet, is dropped. "No tools installed" makes no row either.
  auto rows = pk::parse_uv_tool_list(
      "- stray (/x)\nruff v0.6.9 (/home/u/tools/ruff)\n- ruff (/home/u/bin/ruff)\n"
      "odd v1 (/a (b)\n- odd (/p (q) (/real/odd))\nNo tools installed\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0],
            (pk::InstalledPackage{
                PackageManager::kUv, PackageKind::kCli, "ruff", "0.6.9", {"/home/u/bin/ruff"}}));
  // The path starts after the last opening parenthesis and loses one closing one. From "- odd (/p
  // (q) (/real/odd))" that leaves "/real/odd)", with a parenthesis still attached.
  EXPECT_EQ(rows[1].executables, (Strings{"/real/odd)"}));
  EXPECT_TRUE(pk::parse_uv_tool_list("No tools installed\n").empty());
}

TEST_F(PackageList, PnpmList) {
  auto rows = pk::parse_pnpm_list(
      R"([{"dependencies":{"zx":{"version":"8"},"semver":{"version":"7.6.0"},"b":{}}}])");
  // Rows come out sorted by name, b, semver, zx, although the input has them the other way round.
  // An entry without a version is kept.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "b");
  EXPECT_EQ(rows[0].version, std::nullopt);
  EXPECT_EQ(rows[1].name, "semver");
  EXPECT_EQ(rows[2].version, "8");
  // A warning printed before the JSON makes the whole output unreadable. The result is an empty
  // list, not an error and not a partial one.
  EXPECT_TRUE(pk::parse_pnpm_list("WARN something\n[{\"dependencies\":{\"a\":{}}}]").empty());
  EXPECT_TRUE(pk::parse_pnpm_list("{}").empty());
}

TEST_F(PackageList, Pyproject) {
  auto rows = pk::parse_pyproject_dependencies(
      "[project]\ndependencies = [\n  \"requests>=2.31\",\n  'numpy',\n  \"pandas[excel]\",\n"
      "  \"rich\",\n]\n");
  // The name ends at the first character that cannot belong to it, and the rest is kept as the
  // version: "requests>=2.31" gives ">=2.31", and "pandas[excel]" gives "[excel]". Single and
  // double quotes are both accepted.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].version, ">=2.31");
  EXPECT_EQ(rows[1].version, std::nullopt);
  EXPECT_EQ(rows[2].name, "pandas");
  EXPECT_EQ(rows[2].version, "[excel]");
  EXPECT_EQ(rows[3].name, "rich");
  // The first mention counts, even in a comment: the next bracket is read as the list.
  auto from_comment = pk::parse_pyproject_dependencies("# dependencies live below\n[tool]\n");
  ASSERT_EQ(from_comment.size(), 1u);
  EXPECT_EQ(from_comment[0].name, "tool");
  auto odd = pk::parse_pyproject_dependencies("# see dependencies\nx = [\"früh\"]\n");
  ASSERT_EQ(odd.size(), 1u);
  // Letters outside ASCII stay part of the name and do not cut it short.
  EXPECT_EQ(odd[0].name, "früh");
}

TEST_F(PackageList, PackageJsonAndCargoRecord) {
  auto rows = pk::parse_package_json(
      R"({"dependencies":{"zod":"^3"},"devDependencies":{"vitest":"^2","zod":"^3.1"}})");
  // Normal and development dependencies are merged and sorted by name without removing duplicates:
  // zod is in both groups and gives two rows, "^3" and then "^3.1".
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "vitest");
  EXPECT_EQ(rows[1].version, "^3");
  EXPECT_EQ(rows[2].version, "^3.1");
  EXPECT_EQ(rows[0].kind, PackageKind::kLibrary);
  auto crates = pk::parse_cargo_record(
      "[v1]\n\"fd-find 10.1.0 (registry+x)\" = [\n  \"fd\",\n  \"fdx\",\n]\n\"lonely\" = []\n",
      "/c/bin");
  // The arrays may run over several lines. "lonely", a key without a version and with an empty
  // list, gives no row.
  ASSERT_EQ(crates.size(), 1u);
  EXPECT_EQ(crates[0].name, "fd-find");
  EXPECT_EQ(crates[0].executables, (Strings{"/c/bin/fd", "/c/bin/fdx"}));
}

TEST_F(PackageList, ScoopApps) {
  zor_test::TempDir dir;
  dir.write("apps/a/current/manifest.json", R"({"version":"1","bin":"bin/Tool.exe"})");
  dir.write("apps/b/current/manifest.json", R"({"bin":[["x.exe","alias"],"y.ps1",3]})");
  dir.write("apps/c/current/manifest.json", "not json");
  // An app folder without a `current` folder inside, which must not produce a row.
  fs::create_directories(dir.path() / "apps" / "d");
  dir.write("apps/scoop/current/manifest.json", "{}");
  dir.write("shims/tool", "");
  dir.write("shims/alias", "");
  auto rows = pk::scan_scoop_apps(dir.path() / "apps", dir.path() / "shims");
  // The scan makes no promise about order, as directories are listed in no fixed sequence, so the
  // rows are sorted before they are indexed.
  std::sort(rows.begin(), rows.end(), [](auto& l, auto& r) { return l.name < r.name; });
  // Rows come from a, b and c. The empty folder d gives none, and scoop itself is left out
  // although it has a manifest.
  ASSERT_EQ(rows.size(), 3u);
  // The program "bin/Tool.exe" leads to the shim "tool": folder and extension are dropped and the
  // name is lowercased.
  EXPECT_EQ(rows[0].executables, (Strings{ws::path_text(dir.path() / "shims" / "tool")}));
  EXPECT_EQ(rows[0].version, "1");
  // For the pair ["x.exe","alias"] the second entry names the shim. "y.ps1" has no shim file here
  // and 3 is not a name, so neither appears.
  EXPECT_EQ(rows[1].executables, (Strings{ws::path_text(dir.path() / "shims" / "alias")}));
  // A manifest that is not valid JSON costs the app its version, but it is still listed.
  EXPECT_EQ(rows[2].name, "c");
  EXPECT_EQ(rows[2].version, std::nullopt);
}

}  // namespace package_commands_test
}  // namespace tarn_agent::commands::packages
