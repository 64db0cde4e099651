/*
 * Checks the rules and command builders for package managers without running any manager. Tables
 * pair each manager, package kind and project choice with the expected refusal or command, and the
 * commands are compared as plain data: program, arguments, working directory and environment. The
 * builders refuse with the same texts as check_install_target, so a change to a rule shows in both
 * tests. The remaining cases cover package names and the few helpers that look at the disk.
 */
#include "infra/packages/package_command.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "infra/runtime_workspace/runtime_workspace.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarn_agent::infra::packages {
namespace package_command_test {

namespace fs = std::filesystem;
namespace ws = runtime_workspace;
using M = PackageManager;
using K = PackageKind;

class PackageCommandTest : public testing::Test {
 protected:
  // Plain concatenation, so the argument has to bring its own leading slash, as in rt("/py").
  std::string rt(const std::string& rest) const { return ws::path_text(workspace_.root()) + rest; }
  zor_test::TempDir dir_;
  // Built from dir_.path(), so it must stay declared after dir_: members are initialised in
  // declaration order.
  const ws::RuntimeWorkspace workspace_{dir_.path() / "runtime"};
};

TEST(PackageCommandRules, EveryCombination) {
  const std::string node(kNodeLibraryNeedsProject);
  // The long run of spaces is part of the expected message. Tidying it in the constant would make
  // this check fail.
  EXPECT_EQ(node.find("入れても                 スクリプト") != std::string::npos, true);
  struct Case {
    M manager;
    K kind;
    bool project;
    // No value means that the combination is allowed.
    std::optional<std::string_view> result;
  };
  // Four managers, two kinds, and a project or none make 16 combinations, and all 16 are listed. A
  // new manager needs four more rows.
  const Case cases[] = {
      {M::kPnpm, K::kLibrary, false, kNodeLibraryNeedsProject},
      {M::kPnpm, K::kLibrary, true, std::nullopt},
      {M::kUv, K::kLibrary, false, std::nullopt},
      {M::kUv, K::kLibrary, true, std::nullopt},
      {M::kCargo, K::kLibrary, false, kCargoNoLibrary},
      {M::kCargo, K::kLibrary, true, kCargoNoLibrary},
      {M::kScoop, K::kLibrary, false, kScoopNoLibrary},
      {M::kScoop, K::kLibrary, true, kScoopNoLibrary},
      {M::kPnpm, K::kCli, true, kCliNoProject},
      {M::kUv, K::kCli, true, kCliNoProject},
      {M::kCargo, K::kCli, true, kCliNoProject},
      {M::kScoop, K::kCli, true, kCliNoProject},
      {M::kPnpm, K::kCli, false, std::nullopt},
      {M::kUv, K::kCli, false, std::nullopt},
      {M::kCargo, K::kCli, false, std::nullopt},
      {M::kScoop, K::kCli, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(package_name_text(c.manager)) + " " +
                 std::string(package_kind_text(c.kind)) + (c.project ? " project" : ""));
    auto got = check_install_target(c.manager, c.kind, c.project);
    EXPECT_EQ(got, c.result ? std::optional<std::string>(*c.result) : std::nullopt);
  }
}

TEST_F(PackageCommandTest, InstallAndRemovalArgumentLists) {
  // Never created by the test, as building an argument list only passes the path on.
  const fs::path project = "/work/proj";
  struct Case {
    M manager;
    K kind;
    bool install;
    std::vector<std::string> line;  // program, args
    std::optional<fs::path> cwd;
  };
  const std::string py = rt("/py");
  const std::string script = rt("/scoop/apps/scoop/current/bin/scoop.ps1");
  // Scoop is a PowerShell script, so the program is powershell and the script's path is one of its
  // arguments. The package arguments have to follow that path to reach the script.
  const std::vector<std::string> ps{"powershell", "-NoProfile", "-ExecutionPolicy",
                                    "Bypass",     "-File",      script};
  // Takes the list by value, so the install and uninstall rows can both extend the same ps prefix.
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
  };
  // The two library managers find their project differently: pnpm by its working directory, uv by
  // --project with the workspace's py folder and no working directory. For cargo, --locked belongs
  // to install only.
  const Case cases[] = {
      {M::kPnpm, K::kCli, true, {"pnpm", "add", "--global", "x"}, std::nullopt},
      {M::kPnpm, K::kLibrary, true, {"pnpm", "add", "x"}, project},
      {M::kUv, K::kCli, true, {"uv", "tool", "install", "x"}, std::nullopt},
      {M::kUv, K::kLibrary, true, {"uv", "add", "--project", py, "x"}, std::nullopt},
      {M::kCargo, K::kCli, true, {"cargo", "install", "--locked", "x"}, std::nullopt},
      {M::kScoop, K::kCli, true, with(ps, {"install", "x"}), std::nullopt},
      {M::kPnpm, K::kCli, false, {"pnpm", "remove", "--global", "x"}, std::nullopt},
      {M::kPnpm, K::kLibrary, false, {"pnpm", "remove", "x"}, project},
      {M::kUv, K::kCli, false, {"uv", "tool", "uninstall", "x"}, std::nullopt},
      {M::kUv, K::kLibrary, false, {"uv", "remove", "--project", py, "x"}, std::nullopt},
      {M::kCargo, K::kCli, false, {"cargo", "uninstall", "x"}, std::nullopt},
      {M::kScoop, K::kCli, false, with(ps, {"uninstall", "x"}), std::nullopt},
  };
  for (const Case& c : cases) {
    const bool library = c.kind == K::kLibrary;
    // Just the pnpm library rows pass a project, since the others either refuse one or, like uv
    // libraries, are tested here with the shared folder.
    const std::optional<fs::path> where =
        library && c.manager == M::kPnpm ? std::optional<fs::path>(project) : std::nullopt;
    auto built = c.install ? build_install_args(workspace_, c.manager, c.kind, "x", where)
                           : build_uninstall_args(workspace_, c.manager, c.kind, "x", where);
    ASSERT_TRUE(built) << built.error();
    std::vector<std::string> line{built->program};
    line.insert(line.end(), built->args.begin(), built->args.end());
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(built->cwd, c.cwd);
    // Scoop is told by environment variables where to keep its files, with the global folder set
    // to the same place as the normal one. The other commands carry no variables of their own.
    if (c.manager == M::kScoop) {
      EXPECT_EQ(built->env.at("SCOOP"), rt("/scoop"));
      EXPECT_EQ(built->env.at("SCOOP_GLOBAL"), rt("/scoop"));
      EXPECT_TRUE(built->env.count("SCOOP_CACHE"));
    } else {
      EXPECT_TRUE(built->env.empty());
    }
  }
  // Refused combinations never reach an argument list.
  EXPECT_EQ(build_uninstall_args(workspace_, M::kCargo, K::kLibrary, "x", std::nullopt).error(),
            std::string(kCargoNoLibrary));
  EXPECT_EQ(build_install_args(workspace_, M::kPnpm, K::kLibrary, "x", std::nullopt).error(),
            std::string(kNodeLibraryNeedsProject));
}

TEST(PackageCommandNames, ValidateAndNormalize) {
  // Input, then the name or the refusal.
  const std::pair<const char*, std::pair<bool, std::string_view>> validated[] = {
      {" ripgrep ", {true, "ripgrep"}},    {"-rf", {false, kNameLeadingHyphen}},
      {"my tool", {false, kNameHasSpace}}, {"my\u3000tool", {false, kNameHasSpace}},
      {"", {false, kNameEmpty}},           {"   ", {false, kNameEmpty}},
  };
  // Outer spaces are trimmed before the other checks, so "   " is refused as empty and not for its
  // spaces. A space inside is refused, and the full-width U+3000 counts as one.
  for (const auto& [input, expected] : validated) {
    SCOPED_TRACE(input);
    auto got = validate_package_name(input);
    ASSERT_EQ(got.has_value(), expected.first);
    EXPECT_EQ(got ? got->text : got.error(), expected.second);
  }
  const std::pair<const char*, const char*> normalized[] = {
      {"Requests[security]>=2.0", "requests"},
      {"My_Pkg", "my-pkg"},
      {"@scope/pkg@2", "@scope/pkg"},
      {"@scope/pkg", "@scope/pkg"},
      {"eslint@9.1", "eslint"},
      {"Ruff==0.6.0", "ruff"},
  };
  // Names are lowercased, underscores become hyphens, and extras or versions are cut off:
  // "Requests[security]>=2.0" gives "requests". The leading @ of a scoped name is no version mark,
  // so "@scope/pkg@2" loses only "@2".
  for (const auto& [input, expected] : normalized)
    EXPECT_EQ(normalize_package_name(input), expected);
  std::vector<InstalledPackage> rows{{M::kUv, K::kCli, "ruff", "0.6.9", {}}};
  // The wanted name is normalised before the comparison, so "Ruff==0.6.0" matches the row "ruff"
  // although the row's version is 0.6.9. Manager and kind must match too, as the next two lines
  // show.
  EXPECT_TRUE(package_listed(rows, M::kUv, K::kCli, "Ruff==0.6.0"));
  EXPECT_FALSE(package_listed(rows, M::kUv, K::kLibrary, "ruff"));
  EXPECT_FALSE(package_listed(rows, M::kPnpm, K::kCli, "ruff"));
}

TEST_F(PackageCommandTest, RuntimeInstallsAndInitialisations) {
  EXPECT_EQ(runtime_install_command("ruby", "3").error(),
            "ruby はワークスペースへ導入できません（python / node のみ）");
  EXPECT_EQ(runtime_install_command("python", "3.12")->args,
            (std::vector<std::string>{"python", "install", "3.12"}));
  // Node is installed through pnpm's `env use --global`, while Python uses uv's own install
  // command.
  EXPECT_EQ(runtime_install_command("node", "lts")->args,
            (std::vector<std::string>{"env", "use", "--global", "lts"}));
  EXPECT_EQ(uv_init_command("/p").args,
            (std::vector<std::string>{"init", "--bare", "--project", "/p"}));
  // The pnpm command takes its target from the working directory, unlike uv, which is given the
  // folder as an argument.
  EXPECT_EQ(pnpm_init_command("/p").cwd, fs::path("/p"));
  EXPECT_TRUE(lacks_package_json(dir_.path()));
  dir_.write("package.json", "{}");
  EXPECT_FALSE(lacks_package_json(dir_.path()));
  // A folder that does not exist counts as lacking the file and is not an error.
  EXPECT_TRUE(lacks_pyproject(dir_.path() / "missing"));
}

TEST_F(PackageCommandTest, ResolveExecutableNeedsAnExecutableFile) {
  const fs::path plain = dir_.write("bin/node", "x");
  EXPECT_EQ(resolve_executable(dir_.path() / "bin", "node"), std::nullopt);
  // The same file is found once its execute bit is set; nothing else has changed since the check
  // before.
  fs::permissions(plain, fs::perms::owner_all);
  EXPECT_EQ(resolve_executable(dir_.path() / "bin", "node"), ws::path_text(plain));
  dir_.write("bin/node.exe", "x");
  EXPECT_EQ(resolve_executable(dir_.path() / "bin", "nope"), std::nullopt);
  // Directories normally have execute bits as well, so testing the permissions alone would accept
  // this one.
  fs::create_directories(dir_.path() / "bin" / "dir");
  EXPECT_EQ(resolve_executable(dir_.path() / "bin", "dir"), std::nullopt);
}

}  // namespace package_command_test
}  // namespace tarn_agent::infra::packages
