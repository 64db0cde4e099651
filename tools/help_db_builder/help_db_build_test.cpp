#include "help_db_build.h"

#include <gtest/gtest.h>

#include "search/help/help_index.h"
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

TEST(BuiltHelpDb, AnswersTitlesAndSearches) {
  auto index = zor_core::search::HelpIndex::open(ZOR_HELP_DB);
  ASSERT_TRUE(index) << index.error().message;
  auto titles = (*index)->help_section_titles();
  ASSERT_TRUE(titles);
  auto position = [&](std::string_view id) {
    return std::find_if(titles->begin(), titles->end(), [&](auto& t) { return t.first == id; }) -
           titles->begin();
  };
  ASSERT_LT(position("02_sessions#10"), static_cast<long>(titles->size()));
  EXPECT_LT(position("02_sessions#10"), position("02_sessions#2"));

  // A word of the body only, not of any heading.
  auto hits = (*index)->help_search("大学生", 3);
  ASSERT_TRUE(hits) << hits.error().message;
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ((*hits)[0].id, "06_search#2");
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
