#include "help_db_build.h"

#include <gtest/gtest.h>

#include "help/help_index.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace help_db_builder {
namespace {

TEST(HelpDocument, SectionsStartAtSecondLevelHeadingsOutsideCode) {
  const std::string doc =
      "# ガイド\n"
      "\n"
      "## 最初の節\n"
      "\n"
      "本文の一行目。\n"
      "\n"
      "```\n"
      "## 見出しではない\n"
      "```\n"
      "\n"
      "## 次の節\r\n"
      "二行目\n";
  auto sections = parse_help_document("01_guide", doc);
  ASSERT_TRUE(sections) << sections.error();
  EXPECT_EQ(*sections,
            (std::vector<Section>{{"01_guide#1", "最初の節",
                                   "最初の節\n本文の一行目。\n\n```\n## 見出しではない\n```"},
                                  {"01_guide#2", "次の節", "次の節\n二行目"}}));
}

TEST(HelpDocument, MalformedDocumentsAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"text before\n## A\nx", "doc.md:1: text before the first section"},
      {"## \nx", "doc.md:1: empty heading"},
      {"# only a title\n", "doc: no section"},
      {"## A\n```\nx\n", "doc: unclosed code fence"},
      {"## A\n\xFF", "doc: not UTF-8"},
  };
  for (const auto& [markdown, error] : cases) {
    auto sections = parse_help_document("doc", markdown);
    ASSERT_FALSE(sections) << markdown;
    EXPECT_EQ(sections.error(), error);
  }
}

// The help.db this build made from resources/help.
TEST(BuiltHelpDb, HasItsFileFormat) {
  EXPECT_EQ(zor_test::sqlite3_shell(ZOR_HELP_DB, "PRAGMA page_size;"), "4096");
  EXPECT_EQ(zor_test::sqlite3_shell(ZOR_HELP_DB, "PRAGMA journal_mode;"), "delete");
  EXPECT_EQ(zor_test::sqlite3_shell(ZOR_HELP_DB, "PRAGMA user_version;"), "0");
}

// Every document of the shipped help with its number of sections, in id order.
constexpr std::pair<std::string_view, int> kDocuments[] = {
    {"01_getting_started", 5},
    {"02_basic_usage", 10},
    {"03_applied_usage", 11},
    {"04_settings_reference_for_agent", 10},
    {"05_file_layout", 6},
    {"check_step", 4},
    {"create_dir", 2},
    {"delete_path", 3},
    {"docx_create", 6},
    {"docx_edit", 7},
    {"docx_find", 5},
    {"edit_file", 5},
    {"edit_local_settings", 4},
    {"edit_settings", 5},
    {"exec", 6},
    {"exec_sql", 6},
    {"fetch_url", 5},
    {"help", 5},
    {"list_dir", 5},
    {"list_models", 4},
    {"move_path", 4},
    {"next_session", 5},
    {"query_sql", 7},
    {"read_file", 6},
    {"read_issue", 3},
    {"read_log", 4},
    {"read_session_tree", 4},
    {"read_settings", 4},
    {"read_tool_history", 6},
    {"read_tool_trace", 4},
    {"reveal_path", 4},
    {"schedule_task", 7},
    {"search_files", 12},
    {"search_sessions", 5},
    {"set_cwd", 4},
    {"set_issue", 5},
    {"set_plan", 5},
    {"spawn_subagent", 6},
    {"summarise", 5},
    {"update_issue", 2},
    {"use_skill", 5},
    {"web_search", 7},
    {"write_file", 4},
};

// The rows in storage order are the documents in id order, each one's sections numbered from 1.
TEST(BuiltHelpDb, HoldsEveryDocumentWithItsSectionCount) {
  std::string expected;
  for (const auto& [document, sections] : kDocuments) {
    for (int n = 1; n <= sections; ++n) {
      if (!expected.empty()) expected += "\n";
      expected += std::string(document) + "#" + std::to_string(n);
    }
  }
  EXPECT_EQ(zor_test::sqlite3_shell(ZOR_HELP_DB, "SELECT id FROM help_searchable ORDER BY rowid;"),
            expected);
  EXPECT_EQ(
      zor_test::sqlite3_shell(ZOR_HELP_DB, "SELECT min(rowid), max(rowid) FROM help_searchable;"),
      "1|232");
  // Both full-text indexes hold one row per section.
  for (const char* table : {"help_fts_trigram", "help_fts_lindera"}) {
    EXPECT_EQ(zor_test::sqlite3_shell(ZOR_HELP_DB,
                                      std::string("SELECT count(*) FROM ") + table + "_docsize;"),
              "232")
        << table;
  }
}

TEST(BuiltHelpDb, AnswersTitlesAndSearches) {
  auto index = zor_core::help::HelpIndex::open(ZOR_HELP_DB);
  ASSERT_TRUE(index) << index.error().message;
  auto titles = (*index)->help_section_titles();
  ASSERT_TRUE(titles);
  auto position = [&](std::string_view id) {
    return std::find_if(titles->begin(), titles->end(), [&](auto& t) { return t.first == id; }) -
           titles->begin();
  };
  ASSERT_LT(position("02_basic_usage#10"), static_cast<long>(titles->size()));
  EXPECT_LT(position("02_basic_usage#10"), position("02_basic_usage#2"));

  // A word of the body only, not of any heading.
  auto hits = (*index)->help_search("大学生", 3);
  ASSERT_TRUE(hits) << hits.error().message;
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ((*hits)[0].id, "03_applied_usage#7");
  EXPECT_TRUE((*hits)[0].text.starts_with((*hits)[0].title + "\n"));
}

TEST(BuiltHelpDb, RebuildReplacesTheFile) {
  zor_test::TempDir dir;
  dir.write("docs/a.md", "## 一\nりんご\n");
  const auto out = dir.path() / "help.db";
  ASSERT_EQ(build_help_db(dir.path() / "docs", out).value_or(0), 1u);
  dir.write("docs/a.md", "## 一\nみかん\n## 二\nぶどう\n");
  ASSERT_EQ(build_help_db(dir.path() / "docs", out).value_or(0), 2u);
  EXPECT_EQ(zor_test::sqlite3_shell(out, "SELECT id, text FROM help_searchable ORDER BY rowid;"),
            "a#1|一\nみかん\na#2|二\nぶどう");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "help.db.tmp"));
}

}  // namespace
}  // namespace help_db_builder
