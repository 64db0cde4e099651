/*
 * Checks where the application's folders and files are placed, given a working folder and an
 * environment. env_of replaces the real environment with a map, so the choice of data folder can
 * be tested through from_environment for many inputs without touching this process. Tests that
 * need files on disk work inside a TempDir, and the rest compare paths alone.
 */
#include "infra/data_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tarn_agent::infra {
namespace data_paths_test {

namespace fs = std::filesystem;
using zor_test::TempDir;

// A made-up environment: the process's own is never read or changed.
EnvLookup env_of(std::map<std::string, std::string> values) {
  // The returned pointer leads into the map owned by the lambda, so it is good only while that
  // lambda lives. An empty value comes back as "" and a missing one as nullptr, which lets the
  // cases tell the two apart.
  return [values = std::move(values)](const char* name) -> const char* {
    auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

struct DataDirCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const DataDirCase& c, std::ostream* os) { *os << c.name; }

class DataDirFromEnvironment : public testing::TestWithParam<DataDirCase> {};

TEST_P(DataDirFromEnvironment, PicksTheFirstUsableFolder) {
  const DataDirCase& c = GetParam();
  std::map<std::string, std::string> env = c.env;
  // Adds the fallback that the last-resort cases land on; emplace would leave a HOME set by a case
  // as it is.
  env.emplace("HOME", "/home/u");
  // The empty working folder rules out a working-folder vault, so the vault must come out below
  // the data folder.
  const DataPaths paths = DataPaths::from_environment({}, env_of(env));
  EXPECT_EQ(paths.data_dir(), fs::path(c.want));
  EXPECT_EQ(paths.vault_dir(), fs::path(c.want) / "vault");
  EXPECT_FALSE(paths.is_working_folder_vault());
}

// The order tried is LOCALAPPDATA, XDG_DATA_HOME, then HOME with .local/share. An unusable value
// moves the choice on to the next variable: "/l\xFF" is not valid UTF-8, so "/x" wins. The names
// become part of the test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDirFromEnvironment,
    testing::Values(DataDirCase{"local_app_data_first",
                                {{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}},
                                "/l/ai.tarnagent.desktop"},
                    DataDirCase{"xdg_next", {{"XDG_DATA_HOME", "/x"}}, "/x/ai.tarnagent.desktop"},
                    DataDirCase{"home_last", {}, "/home/u/.local/share/ai.tarnagent.desktop"},
                    DataDirCase{"empty_is_unset",
                                {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", ""}},
                                "/home/u/.local/share/ai.tarnagent.desktop"},
                    DataDirCase{"relative_is_never_used",
                                {{"LOCALAPPDATA", "rel"}, {"XDG_DATA_HOME", "also/rel"}},
                                "/home/u/.local/share/ai.tarnagent.desktop"},
                    DataDirCase{"invalid_utf8_is_skipped",
                                {{"LOCALAPPDATA", "/l\xFF"}, {"XDG_DATA_HOME", "/x"}},
                                "/x/ai.tarnagent.desktop"}),
    [](const testing::TestParamInfo<DataDirCase>& info) { return std::string(info.param.name); });

TEST(DataDirFromEnvironment, WithoutAnyUsableFolderItIsStillAbsolute) {
  for (const char* home : {"", "relative"}) {
    SCOPED_TRACE(home);
    // For "" the map has no HOME at all, so this pass covers an unset variable and the other a
    // relative one.
    const DataPaths paths = DataPaths::from_environment(
        {}, env_of(home[0] ? std::map<std::string, std::string>{{"HOME", home}}
                           : std::map<std::string, std::string>{}));
    EXPECT_TRUE(paths.data_dir().is_absolute()) << paths.data_dir();
    EXPECT_EQ(paths.data_dir().filename(), "ai.tarnagent.desktop");
  }
}

TEST(DataPaths, WorkingFolderVaultIsTakenOnlyWhenItHoldsTheStoreDatabase) {
  TempDir dir;
  const auto work = dir.path() / "work";
  // Points the standard data folder into the temporary folder, so the lookup stays away from the
  // user's own.
  const auto env = env_of({{"LOCALAPPDATA", (dir.path() / "local").string()}});
  const auto standard = dir.path() / "local" / "ai.tarnagent.desktop" / "vault";
  // `prepare` is a plain function pointer, which a lambda converts to only without captures; that
  // is why the folder is passed in.
  struct Case {
    const char* name;
    void (*prepare)(const TempDir&);
    bool working;
  };
  const Case cases[] = {
      {"no vault entry", [](const TempDir&) {}, false},
      {"a notes folder named vault", [](const TempDir& d) { d.write("work/vault/note.md", "# x"); },
       false},
      {"a plain file named vault", [](const TempDir& d) { d.write("work/vault", "text"); }, false},
      {"zor.db that is not a database",
       [](const TempDir& d) { d.write("work/vault/zor.db", "not sqlite at all"); }, false},
      {"this system's database",
       [](const TempDir& d) {
         // The length is given because the text has a NUL inside: 15 characters, the NUL and three
         // dots make 19. Without it the string would end at the NUL and lack the last byte of
         // SQLite's 16-byte header.
         d.write("work/vault/zor.db", std::string("SQLite format 3\0...", 19));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left behind, since all share one folder. It is then made again
    // so that even the case with no vault has a working folder.
    fs::remove_all(work);
    fs::create_directories(work);
    c.prepare(dir);
    const DataPaths paths = DataPaths::from_environment(work, env);
    EXPECT_EQ(paths.vault_dir(), c.working ? work / "vault" : standard);
    EXPECT_EQ(paths.is_working_folder_vault(), c.working);
    // The trust records stay in the standard vault, out of a vault a repository may bring.
    EXPECT_EQ(paths.vault_trust_path(), standard / "vault-settings-trust.json");
    EXPECT_EQ(paths.project_trust_path(), standard / "project-settings-trust.json");
  }
}

TEST(DataPaths, FilesAreFoundInTheDataFolderAndTheVaultInUse) {
  // Two unrelated roots show which one each path follows: the database, settings, skills and
  // AGENTS.md go with the vault, while help, logs and runtime stay with the data folder.
  const DataPaths paths = DataPaths::with_vault("/d", "/w/vault");
  EXPECT_EQ(paths.store_db_path(), fs::path("/w/vault/zor.db"));
  EXPECT_EQ(paths.settings_json_path(), fs::path("/w/vault/settings.json"));
  EXPECT_EQ(paths.global_skills_dir(), fs::path("/w/vault/skills"));
  EXPECT_EQ(paths.global_agents_md_path(), fs::path("/w/vault/AGENTS.md"));
  EXPECT_EQ(paths.help_db_path(), fs::path("/d/help.db"));
  EXPECT_EQ(paths.log_path(), fs::path("/d/logs/zor.log"));
  EXPECT_EQ(paths.runtime_root(), fs::path("/d/runtime"));
  EXPECT_EQ(paths.standard_vault_dir(), fs::path("/d/vault"));
  EXPECT_TRUE(paths.is_working_folder_vault());
  EXPECT_FALSE(DataPaths::in("/d").is_working_folder_vault());
}

TEST(DataPaths, TaskDirIsCheckedThenCreatedInsideTheDataFolder) {
  TempDir dir;
  const DataPaths paths = DataPaths::in(dir.path());
  const std::string id = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  auto made = paths.task_dir(id);
  // The streamed error() is evaluated only when the check fails, so it is not read from a result
  // that holds a value.
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, dir.path() / "tasks" / id);
  EXPECT_TRUE(fs::is_directory(*made));

  auto refused = paths.task_dir("../escape");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "タスクIDが不正です: ../escape");
  // From the tasks folder "../escape" would lead here, so this shows that the id is refused before
  // any folder is made.
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
}

}  // namespace data_paths_test
}  // namespace tarn_agent::infra
