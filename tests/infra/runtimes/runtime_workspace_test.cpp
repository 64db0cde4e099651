/*
 * Checks the folder tree in which package managers keep their programs, and what is derived from
 * it: the PATH folders, the managed programs, the variables for child processes and the lookup of
 * a program by name. The tests work on real files in a temporary folder, where ensure() creates
 * the tree, path_dirs() and managed_executables() describe it, and build_runtime_env() joins them
 * with configured paths. The last group covers move_into_place, which swaps a finished folder into
 * its destination and must leave the old one intact when it fails.
 */
#include "infra/runtime_workspace/runtime_workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "infra/packages/move_into_place.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarn_agent::infra::runtime_workspace {
namespace runtime_workspace_test {

namespace fs = std::filesystem;
namespace log = zor_core::log;
using testing::ElementsAre;
using zor_test::TempDir;

// A data folder of its own per test.
class WorkspaceTest : public testing::Test {
 protected:
  fs::path runtime() const { return dir_.path() / "ai.tarnagent.desktop" / "runtime"; }
  // Creates a file below the runtime folder without calling ensure(), so a test holds just the
  // folders it needs. With executable set to false the file lacks the bit that
  // managed_executables() looks for.
  fs::path put(const fs::path& relative, bool executable = true) const {
    fs::path file = dir_.write(fs::path("ai.tarnagent.desktop") / "runtime" / relative, "x");
    if (executable) fs::permissions(file, fs::perms::owner_all);
    return file;
  }

  // Must stay declared before ws_: members are initialised in declaration order, and the
  // initialiser of ws_ calls runtime(), which reads dir_.
  TempDir dir_;
  const runtime_workspace::RuntimeWorkspace ws_{runtime()};
};

// This fixture has the same name as the type under test and hides it inside this namespace, which
// is why the type is written as runtime_workspace::RuntimeWorkspace throughout.
class RuntimeWorkspace : public WorkspaceTest {};

// Without a root no folder is relative to wherever the program runs.
TEST(RuntimeWorkspaceWithoutRoot, CreatesNothingAndPutsNoFolderOnThePath) {
  const runtime_workspace::RuntimeWorkspace none;
  none.ensure();
  // A relative path is looked up in the working directory, which is where folders would land if an
  // empty root were joined with "scoop" or "pnpm".
  EXPECT_FALSE(fs::exists("scoop"));
  EXPECT_FALSE(fs::exists("pnpm"));
  EXPECT_TRUE(none.path_dirs().empty());
  EXPECT_TRUE(none.managed_executables().empty());
  EXPECT_TRUE(build_runtime_env(none, std::map<std::string, std::string>{}).path_dirs.empty());
}

// Two data folders in one process (a tool beside the program, two test states) each give their
// children their own folders and programs.
TEST(RuntimeWorkspaceTwoRoots, EachKeepsItsOwnFoldersProgramsAndVariables) {
  TempDir dir;
  const runtime_workspace::RuntimeWorkspace a(dir.path() / "a" / "runtime");
  const runtime_workspace::RuntimeWorkspace b(dir.path() / "b" / "runtime");
  a.ensure();
  b.ensure();
  // Placed in the first root only, so a list of programs shared between the two workspaces would
  // show up in env_b.managed.
  const fs::path tool = dir.write("a/runtime/pnpm/only-in-a", "x");
  fs::permissions(tool, fs::perms::owner_all);

  const RuntimeEnv env_a = build_runtime_env(a, std::map<std::string, std::string>{});
  const RuntimeEnv env_b = build_runtime_env(b, std::map<std::string, std::string>{});
  EXPECT_EQ(env_a.path_dirs.front(), dir.path() / "a/runtime/pnpm");
  EXPECT_EQ(env_b.path_dirs.front(), dir.path() / "b/runtime/pnpm");
  EXPECT_EQ(env_a.managed, (std::map<std::string, std::string>{{"only-in-a", tool.string()}}));
  EXPECT_TRUE(env_b.managed.empty());
  EXPECT_EQ(env_a.workspace, a);
  EXPECT_EQ(env_b.workspace, b);
  EXPECT_EQ(a.child_env("pnpm").at("PNPM_HOME"), (dir.path() / "a/runtime/pnpm").string());
  EXPECT_EQ(b.child_env("pnpm").at("PNPM_HOME"), (dir.path() / "b/runtime/pnpm").string());
  EXPECT_EQ(b.scoop_env().at("SCOOP"), (dir.path() / "b/runtime/scoop").string());
}

TEST_F(RuntimeWorkspace, EnsureCreatesTheSevenFolders) {
  ws_.ensure();
  for (const char* folder :
       {"scoop/shims", "pnpm", "uv/tools", "uv/bin", "uv/python", "cargo/bin", "py"}) {
    EXPECT_TRUE(fs::is_directory(runtime() / folder)) << folder;
  }
  // ensure() leaves the virtual environment alone, although path_dirs() already lists its bin
  // folder.
  EXPECT_FALSE(fs::exists(runtime() / "py" / ".venv"));
  ws_.ensure();  // existing folders are success
}

TEST_F(RuntimeWorkspace, ABlockedRuntimeFolderLogsSevenWarningsAndGoesOn) {
  // A plain file where the runtime folder belongs makes each of the seven folder creations fail.
  // One failure must not stop the rest, so a warning is expected for each folder, in creation
  // order.
  dir_.write("ai.tarnagent.desktop/runtime", "a plain file");
  zor_test::LogCapture capture;
  ws_.ensure();
  std::vector<std::string> paths;
  for (const log::Event& event : capture.events()) {
    if (event.level != log::Level::kWarn) continue;
    EXPECT_EQ(event.message, "ランタイムワークスペースの作成に失敗");
    // Fatal on purpose: the lines below index both fields.
    ASSERT_EQ(event.fields.size(), 2u);
    EXPECT_EQ(event.fields[0].name, "path");
    EXPECT_EQ(event.fields[1].name, "error");
    EXPECT_FALSE(event.fields[1].value.empty());
    paths.push_back(fs::path(event.fields[0].value).lexically_relative(runtime()).string());
  }
  EXPECT_THAT(paths, ElementsAre("scoop/shims", "pnpm", "uv/tools", "uv/bin", "uv/python",
                                 "cargo/bin", "py"));
}

TEST_F(RuntimeWorkspace, FoldersSitUnderTheDataFolder) {
  const fs::path r = runtime();
  EXPECT_THAT(ws_.path_dirs(), ElementsAre(r / "pnpm", r / "uv/bin", r / "cargo/bin",
                                           r / "scoop/shims", r / "py/.venv/bin"));
  EXPECT_EQ(ws_.scoop_script_path(), r / "scoop/apps/scoop/current/bin/scoop.ps1");
}

// Two files are called python, and the one in the virtual environment wins over the one under
// uv/python. The second still contributes python3.12, since names are compared whole. README lacks
// the execute bit, tool.d is a folder, and the dangling link has no target, so none of them is
// listed.
TEST_F(RuntimeWorkspace, ManagedExecutablesKeepTheFirstOfANameAndOnlyExecutableFiles) {
  const fs::path venv_python = put("py/.venv/bin/python");
  put("uv/python/cpython-3.12-linux/bin/python");
  const fs::path versioned = put("uv/python/cpython-3.12-linux/bin/python3.12");
  const fs::path pnpm = put("pnpm/pnpm");
  put("cargo/bin/README", false);
  fs::create_directories(runtime() / "cargo/bin/tool.d");
  fs::create_symlink(runtime() / "cargo/bin/missing", runtime() / "cargo/bin/dangling");
  // A link to an executable counts, and it is reported under its own name and path, not those of
  // its target.
  fs::create_symlink(pnpm, runtime() / "cargo/bin/pnpm-link");
  put("uv/python/stray-file");  // an entry that is not a folder adds nothing

  EXPECT_EQ(ws_.managed_executables(),
            (std::map<std::string, std::string>{
                {"pnpm", pnpm.string()},
                {"pnpm-link", (runtime() / "cargo/bin/pnpm-link").string()},
                {"python", venv_python.string()},
                {"python3.12", versioned.string()},
            }));
}

TEST_F(RuntimeWorkspace, ManagedExecutablesOfAMissingWorkspaceAreNone) {
  EXPECT_TRUE(ws_.managed_executables().empty());
}

// The lookup is by exact name: "Scoop" gets no variables although "scoop" does. A manager without
// a folder here, such as npm, gets an empty map rather than an error.
TEST_F(RuntimeWorkspace, ChildEnvNamesTheManagersFoldersByExactName) {
  const std::string r = runtime().string();
  EXPECT_EQ(ws_.child_env("uv"),
            (std::map<std::string, std::string>{{"UV_PYTHON_INSTALL_DIR", r + "/uv/python"},
                                                {"UV_TOOL_BIN_DIR", r + "/uv/bin"},
                                                {"UV_TOOL_DIR", r + "/uv/tools"}}));
  EXPECT_EQ(ws_.child_env("cargo"),
            (std::map<std::string, std::string>{{"CARGO_INSTALL_ROOT", r + "/cargo"}}));
  EXPECT_EQ(ws_.child_env("pnpm"),
            (std::map<std::string, std::string>{{"PNPM_HOME", r + "/pnpm"}}));
  // SCOOP and SCOOP_GLOBAL point at the same folder, so global installs stay inside the workspace
  // too.
  const std::map<std::string, std::string> scoop{
      {"SCOOP", r + "/scoop"}, {"SCOOP_CACHE", r + "/scoop/cache"}, {"SCOOP_GLOBAL", r + "/scoop"}};
  EXPECT_EQ(ws_.child_env("scoop"), scoop);
  EXPECT_EQ(ws_.scoop_env(), scoop);
  EXPECT_TRUE(ws_.child_env("Scoop").empty());
  EXPECT_TRUE(ws_.child_env("npm").empty());
}

// The order is workspace folders, then folders of configured programs, then folders of managed
// programs. Here that is the five from path_dirs(), /opt/tools/bin, and the bin folder of the uv
// python, seven in all. Paths must be normalised before they are compared: fs::path treats
// "/opt/tools/bin/../bin" and "/opt/tools/bin" as different.
TEST_F(RuntimeWorkspace, BuildRuntimeEnvListsEachFolderOnceAtItsFirstPlace) {
  const fs::path uv_python = put("uv/python/cpython-3.12-linux/bin/python3.12");
  put("pnpm/pnpm");
  const std::map<std::string, std::string> configured{
      {"node", (runtime() / "pnpm/./node").string()},  // a workspace folder again
      {"git", "/opt/tools/bin/git"},
      {"python", "/opt/tools/bin/../bin/python3"},  // the same folder, written apart
      {"uv", "   "},
      {"cargo", "cargo"},  // a bare name has no folder
  };
  RuntimeEnv env = build_runtime_env(ws_, configured);
  std::vector<fs::path> want = ws_.path_dirs();
  want.push_back("/opt/tools/bin");
  want.push_back(uv_python.parent_path());
  EXPECT_EQ(env.path_dirs, want);
  EXPECT_EQ(env.runtime_paths, configured);
  EXPECT_EQ(env.managed, ws_.managed_executables());
  EXPECT_TRUE(env.extra.empty());
}

struct ResolveCase {
  const char* name;
  std::string program;
  std::string want;
};
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class RuntimeWorkspaceResolve : public testing::TestWithParam<ResolveCase> {};

// A configured path made of spaces counts as unset, so python falls through to the managed entry.
// A path that isn't blank is returned exactly as stored, so node keeps its outer spaces. A name
// found in neither map comes back unchanged, which leaves the search to PATH.
TEST_P(RuntimeWorkspaceResolve, ConfiguredThenManagedThenTheNameItself) {
  RuntimeEnv env;
  env.runtime_paths = {{"node", " /opt/node/bin/node "}, {"python", "  "}};
  env.managed = {{"python", "/ws/py/.venv/bin/python"}, {"node", "/ws/pnpm/node"}};
  EXPECT_EQ(resolve_program(env, GetParam().program), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeWorkspaceResolve,
                         testing::Values(ResolveCase{"configured_as_stored", "node",
                                                     " /opt/node/bin/node "},
                                         ResolveCase{"blank_configured_falls_to_managed", "python",
                                                     "/ws/py/.venv/bin/python"},
                                         ResolveCase{"exact_name_only", "Python", "Python"},
                                         ResolveCase{"unknown_left_to_path", "git", "git"}),
                         [](const auto& info) { return std::string(info.param.name); });

class RuntimeWorkspaceMove : public testing::Test {
 protected:
  TempDir dir_;
};

// The destination is replaced, not merged: old-only must be gone, and the source folder no longer
// exists afterwards.
TEST_F(RuntimeWorkspaceMove, ReplacesTheDestinationWholesale) {
  dir_.write("new/bin/tool", "new");
  dir_.write("place/app/bin/old-only", "old");
  ASSERT_TRUE(
      packages::move_into_place(dir_.path() / "new", dir_.path() / "place/app").has_value());
  EXPECT_EQ(zor_test::read_file_bytes(dir_.path() / "place/app/bin/tool"), "new");
  EXPECT_FALSE(fs::exists(dir_.path() / "place/app/bin/old-only"));
  EXPECT_FALSE(fs::exists(dir_.path() / "new"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "place"), {}), 1);  // no leftover

  // Neither "made" nor "made/parents" exists yet, so the move has to create the missing parents
  // itself.
  ASSERT_TRUE(packages::move_into_place(dir_.path() / "place/app", dir_.path() / "made/parents/app")
                  .has_value());
  EXPECT_TRUE(fs::exists(dir_.path() / "made/parents/app/bin/tool"));
}

// The source is checked before the destination is touched, so a failed unpacking doesn't cost the
// installed copy.
TEST_F(RuntimeWorkspaceMove, AMissingSourceFailsAndLeavesTheDestination) {
  dir_.write("place/keep", "old");
  const fs::path missing = dir_.path() / "missing";
  auto moved = packages::move_into_place(missing, dir_.path() / "place");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), "展開結果が見つかりません: " + missing.string());
  EXPECT_EQ(zor_test::read_file_bytes(dir_.path() / "place/keep"), "old");
}

TEST_F(RuntimeWorkspaceMove, AFailedRenameKeepsTheOldDestinationWhole) {
  // A source on another file system cannot be renamed into place (EXDEV).
  char shm_template[] = "/dev/shm/move-test-XXXXXX";
  // mkdtemp writes the final name into shm_template, so the path below may be built only after
  // this call.
  if (::mkdtemp(shm_template) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path other(shm_template);
  struct stat a {
  }, b{};
  ::stat(other.c_str(), &a);
  ::stat(dir_.path().c_str(), &b);
  // On a single file system the rename would succeed and the test would prove nothing, so it is
  // skipped after removing its folder.
  if (a.st_dev == b.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the temp folder's file system";
  }
  fs::create_directories(other / "new");
  const fs::path place = dir_.path() / "place";
  dir_.write("place/keep", "old");

  auto moved = packages::move_into_place(other / "new", place);
  // Removed before the assertions, because a failing ASSERT returns at once and would leave the
  // folder in /dev/shm.
  fs::remove_all(other);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), place.string() + " へ移動できません: Invalid cross-device link");
  EXPECT_EQ(zor_test::read_file_bytes(place / "keep"), "old");
  // Only "place" may remain; a second entry would be an old copy that was set aside and not moved
  // back.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 1);  // nothing left aside
}

}  // namespace runtime_workspace_test
}  // namespace tarn_agent::infra::runtime_workspace
