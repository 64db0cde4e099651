/*
 * Tests the installers of the help database and the builtin skills, and the commands that read
 * help sections. The database tests compare bytes, modification time, mode and links to tell
 * whether a file was replaced or left alone. An installed or hand-made database is then opened
 * with open_help_index, and the index is passed to the list, get and resolve commands. Failed
 * installs are looked for in the captured log, as the calls give the tests no result to check.
 */
#include "infra/help/help_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "commands/desktop/desktop_commands.h"
#include "infra/help/embedded_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace help = tarn_agent::infra::help;
namespace desktop = tarn_agent::commands::desktop;
namespace fs = std::filesystem;
using zor_core::log::Level;

namespace help_install_test {

TEST(InstallHelpDb, AnEqualFileIsLeftAloneAndAChangedOneReplaced) {
  zor_test::TempDir dir;
  const fs::path target = dir.path() / "data" / "help.db";
  const std::string image = "SQLite format 3\0 image bytes";
  help::install_help_db(target, image);
  ASSERT_EQ(zor_test::read_file_bytes(target), image);

  // The time is set a day back, so any rewrite would show as a fresh time even if the bytes were
  // the same.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(target, old_time);
  help::install_help_db(target, image);
  EXPECT_EQ(fs::last_write_time(target), old_time);

  // Two ways to differ: the same length with one bit flipped ('i' becomes 'h'), and one byte
  // shorter. The first would slip past a check of the size alone.
  std::string changed = image;
  changed[3] ^= 1;
  for (const std::string& before : {changed, image.substr(0, image.size() - 1)}) {
    dir.write("data/help.db", before);
    help::install_help_db(target, image);
    EXPECT_EQ(zor_test::read_file_bytes(target), image);
  }
  // Only help.db is left in the folder: the temporary file was renamed into place.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1);
}

// The replacement goes through the core's file replacement: the new file takes the mode of the
// one it replaces (a fresh file would get 0666 less the umask) and a link at the target is
// replaced, not followed.
TEST(InstallHelpDb, AReplacementKeepsTheModeAndLeavesALinkedFileAlone) {
  zor_test::TempDir dir;
  const fs::path target = dir.path() / "help.db";
  dir.write("help.db", "old");
  // Mode 0600 differs from what a new file gets under a usual umask, so the check below can tell a
  // kept mode from a default one.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  help::install_help_db(target, "new image");
  EXPECT_EQ(zor_test::read_file_bytes(target), "new image");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);

  dir.write("elsewhere.db", "kept");
  fs::remove(target);
  fs::create_symlink(dir.path() / "elsewhere.db", target);
  help::install_help_db(target, "new image");
  // symlink_status looks at the link itself, while status would follow it and describe the file
  // behind it.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
  EXPECT_EQ(zor_test::read_file_bytes(target), "new image");
  EXPECT_EQ(zor_test::read_file_bytes(dir.path() / "elsewhere.db"), "kept");
}

TEST(InstallHelpDb, AWriteFailureIsAWarning) {
  zor_test::TempDir dir;
  // The folder is not empty, so a rename cannot put a file in its place.
  fs::create_directories(dir.path() / "help.db" / "inside");  // a folder stands in the way
  zor_test::LogCapture capture;
  help::install_help_db(dir.path() / "help.db", "image");
  EXPECT_EQ(capture.count(Level::kWarn, help::kHelpDbWriteWarn), 1u);
}

TEST(HelpImage, HoldsTheSchemaAndSearchesSections) {
  zor_test::TempDir dir;
  const fs::path file = dir.path() / "help.db";
  help::install_help_db(file, help::help_db_image());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::set<std::string> tables;
  // The callback runs once per row, and returning 0 asks for the next one; any other value would
  // stop the query.
  sqlite3_exec(
      db, "SELECT name FROM sqlite_master WHERE type='table'",
      [](void* out, int, char** values, char**) {
        static_cast<std::set<std::string>*>(out)->insert(values[0]);
        return 0;
      },
      &tables, nullptr);
  sqlite3_close(db);
  for (const char* table : {"help_searchable", "help_fts_trigram", "help_fts_lindera"})
    EXPECT_TRUE(tables.count(table)) << table;

  const auto index = help::open_help_index(file);
  ASSERT_TRUE(index);
  auto entries = desktop::list_help_sections(index.get());
  ASSERT_TRUE(entries);
  ASSERT_FALSE(entries->empty());
  // Ids are compared as strings, so the order is by bytes and not by section number.
  EXPECT_TRUE(std::is_sorted(entries->begin(), entries->end(),
                             [](const auto& a, const auto& b) { return a.id < b.id; }));
  for (const auto& entry : *entries) EXPECT_THAT(entry.id, ::testing::MatchesRegex(".+#[0-9]+"));

  const auto& first = entries->front();
  auto section = desktop::get_help_section(index.get(), first.id);
  // Two layers: the outer value says whether the lookup worked, the inner one whether there is
  // such a section.
  ASSERT_TRUE(section && *section);
  EXPECT_EQ((*section)->title, first.title);
  // The section's text repeats its title as the first line.
  EXPECT_TRUE((*section)->text.starts_with(first.title + "\n"));
  // A tool's page is the document named after the tool.
  auto tool_page = desktop::get_help_section(index.get(), "help#3");
  ASSERT_TRUE(tool_page && *tool_page);
  EXPECT_EQ((*tool_page)->id, "help#3");
  EXPECT_EQ((*tool_page)->title, "クエリは短く");
  EXPECT_TRUE((*tool_page)->text.starts_with((*tool_page)->title + "\n"));
  // An unknown id is a successful lookup with nothing in it, not an error.
  auto missing = desktop::get_help_section(index.get(), "no_such_document#1");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // Resolving takes a title here, where get_help_section takes an id. Only a hit is required, not
  // that it is the first section.
  auto resolved = desktop::resolve_help_section(index.get(), first.title);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(*resolved);
}

TEST(HelpSections, IdsInByteOrderAndNoIndex) {
  zor_test::TempDir dir;
  const fs::path file = dir.path() / "help.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // A hand-made database with just the help_searchable table, which is enough to open the index
  // and list its sections. The rows go in out of order, so the sorted result cannot come from the
  // order of insertion.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE help_searchable (id TEXT PRIMARY KEY, title TEXT NOT NULL,"
                         " text TEXT NOT NULL, text_lindera TEXT NOT NULL);"
                         "INSERT INTO help_searchable VALUES ('x#2','two','two\nb',''),"
                         "('x#10','ten','ten\nb',''),('a#1','one','one\nb','');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const auto index = help::open_help_index(file);
  ASSERT_TRUE(index);
  auto entries = desktop::list_help_sections(index.get());
  ASSERT_TRUE(entries);
  std::vector<std::string> ids;
  for (const auto& entry : *entries) ids.push_back(entry.id);
  // "x#10" comes before "x#2" because '1' sorts before '2'.
  EXPECT_THAT(ids, ::testing::ElementsAre("a#1", "x#10", "x#2"));

  // A null index stands for no help at all: the list is empty, and get and resolve succeed without
  // a result.
  auto none = desktop::list_help_sections(nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto no_section = desktop::get_help_section(nullptr, "x#2");
  ASSERT_TRUE(no_section);
  EXPECT_FALSE(*no_section);
  auto no_hit = desktop::resolve_help_section(nullptr, "two");
  ASSERT_TRUE(no_hit);
  EXPECT_FALSE(*no_hit);
}

TEST(InstallBuiltinSkills, FirstStartOnlyAndAfterTheFolderWasRemoved) {
  zor_test::TempDir dir;
  const fs::path skills = dir.path() / "vault" / "skills";
  help::install_builtin_skills(skills);
  const std::string create = zor_test::read_file_bytes(skills / "create_skill.md");
  const std::string bootstrap = zor_test::read_file_bytes(skills / "tool_runtime_bootstrap.md");
  EXPECT_EQ(create, help::create_skill_file());
  EXPECT_EQ(bootstrap, help::tool_runtime_bootstrap_file());
  // Both files must open with the front matter and its name field, with CRLF line ends.
  for (const std::string* text : {&create, &bootstrap}) {
    EXPECT_TRUE(text->starts_with("---\r\nname: ")) << text->substr(0, 20);
    // Every line feed ends a CRLF pair.
    for (size_t at = text->find('\n'); at != std::string::npos; at = text->find('\n', at + 1))
      ASSERT_EQ((*text)[at - 1], '\r');
  }
  EXPECT_TRUE(create.starts_with("---\r\nname: create_skill\r\ndescription: "));
  EXPECT_NE(bootstrap.find("sha256sum"), std::string::npos);

  // One file is deleted and the other edited while the folder stays. The second install must undo
  // neither, so the presence of the folder decides, not the state of its files.
  fs::remove(skills / "create_skill.md");
  dir.write("vault/skills/tool_runtime_bootstrap.md", "edited");
  help::install_builtin_skills(skills);
  EXPECT_FALSE(fs::exists(skills / "create_skill.md"));
  EXPECT_EQ(zor_test::read_file_bytes(skills / "tool_runtime_bootstrap.md"), "edited");

  // Once the folder itself is gone, the next install counts as a first start again, and both files
  // return with their original bytes.
  fs::remove_all(skills);
  help::install_builtin_skills(skills);
  EXPECT_EQ(zor_test::read_file_bytes(skills / "create_skill.md"), create);
  EXPECT_EQ(zor_test::read_file_bytes(skills / "tool_runtime_bootstrap.md"), bootstrap);
}

TEST(InstallBuiltinSkills, AFolderThatCannotBeMadeIsAWarning) {
  zor_test::TempDir dir;
  // A regular file named "vault" makes it impossible to create vault/skills below it.
  dir.write("vault", "a file where the folder should be");
  zor_test::LogCapture capture;
  help::install_builtin_skills(dir.path() / "vault" / "skills");
  // The failure is logged once and does not throw, so the caller can go on without the skills.
  EXPECT_EQ(capture.count(Level::kWarn, help::kSkillsDirWarn), 1u);
}

}  // namespace help_install_test
