/*
 * Checks the help builder at three levels. The parser gets small documents held in strings, the
 * database made by the build is queried through the SQLite shell and the help index, and a full
 * build runs twice in a temporary folder. The expected contents of the built database are counted
 * afresh from the Markdown sources, without calling the parser, so the two counts check each
 * other.
 */
#include "help_db_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "help/help_index.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace help_db_builder {
namespace {

// One document covers the title line, which is dropped, a heading inside a fence, which stays in
// the body, and a heading ending in a carriage return and line feed, whose title must come out
// without the carriage return.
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
  // Faults tied to a line carry the file name and line number; those of the document as a whole
  // carry only its name.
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
  // The builder sets neither the journal mode nor the user version, so this and the next check
  // expect SQLite's defaults.
  EXPECT_EQ(zor_test::sqlite3_shell(ZOR_HELP_DB, "PRAGMA journal_mode;"), "delete");
  EXPECT_EQ(zor_test::sqlite3_shell(ZOR_HELP_DB, "PRAGMA user_version;"), "0");
}

// Every document of the shipped help (resources/help/*.md) with its number of sections, in id
// (file-name) order. Sections are counted here on their own rule: the "## " lines outside
// fenced code.
std::vector<std::pair<std::string, int>> shipped_documents() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZOR_HELP_SOURCE_DIR)) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  // Must match the builder's own sort, since the expected ids are compared in rowid order.
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, int>> documents;
  for (const auto& file : files) {
    std::ifstream in(file);
    int sections = 0;
    bool in_code = false;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("```")) in_code = !in_code;
      if (!in_code && line.starts_with("## ")) ++sections;
    }
    documents.emplace_back(file.stem().string(), sections);
  }
  return documents;
}

// The rows in storage order are the documents in id order, each one's sections numbered from 1.
TEST(BuiltHelpDb, HoldsEveryDocumentWithItsSectionCount) {
  const auto documents = shipped_documents();
  // With no documents the expected id list would be empty and would match an empty table.
  ASSERT_FALSE(documents.empty());
  std::string expected;
  int total = 0;
  for (const auto& [document, sections] : documents) {
    // A document a with two sections followed by b with one gives a#1, a#2 and b#1, one per line,
    // as the shell prints rows.
    for (int n = 1; n <= sections; ++n) {
      if (!expected.empty()) expected += "\n";
      expected += document + "#" + std::to_string(n);
    }
    total += sections;
  }
  EXPECT_EQ(zor_test::sqlite3_shell(ZOR_HELP_DB, "SELECT id FROM help_searchable ORDER BY rowid;"),
            expected);
  // Rowids are unique, so a lowest of 1 and a highest equal to the number of rows leave no gaps.
  // The shell puts a bar between columns.
  EXPECT_EQ(
      zor_test::sqlite3_shell(ZOR_HELP_DB, "SELECT min(rowid), max(rowid) FROM help_searchable;"),
      "1|" + std::to_string(total));
  // Both full-text indexes hold one row per section.
  for (const char* table : {"help_fts_trigram", "help_fts_lindera"}) {
    // The docsize shadow table has a row for each indexed document. Counting the index table
    // itself would read the content table and could hide a row that was never indexed.
    EXPECT_EQ(zor_test::sqlite3_shell(ZOR_HELP_DB,
                                      std::string("SELECT count(*) FROM ") + table + "_docsize;"),
              std::to_string(total))
        << table;
  }
}

TEST(BuiltHelpDb, AnswersTitlesAndSearches) {
  auto index = zor_core::help::HelpIndex::open(ZOR_HELP_DB);
  ASSERT_TRUE(index) << index.error().message;
  auto titles = (*index)->help_section_titles();
  ASSERT_TRUE(titles);
  // An id that is not found gives the size of the list, which is why the first check below
  // compares with that size.
  auto position = [&](std::string_view id) {
    return std::find_if(titles->begin(), titles->end(), [&](auto& t) { return t.first == id; }) -
           titles->begin();
  };
  ASSERT_LT(position("02_basic_usage#10"), static_cast<long>(titles->size()));
  // Titles are expected in text order of their ids, where #10 sorts before #2 because the
  // character 1 comes before 2; storage order would put #2 first.
  EXPECT_LT(position("02_basic_usage#10"), position("02_basic_usage#2"));

  // A word of the body only, not of any heading.
  auto hits = (*index)->help_search("大学生", 3);
  ASSERT_TRUE(hits) << hits.error().message;
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ((*hits)[0].id, "03_applied_usage#7");
  // The parser puts the title and a line feed in front of the body, so a hit's text starts with
  // its own heading.
  EXPECT_TRUE((*hits)[0].text.starts_with((*hits)[0].title + "\n"));
}

// The second build changes the first section and adds another, so a row kept from the first build
// would show up in the count or the text.
TEST(BuiltHelpDb, RebuildReplacesTheFile) {
  zor_test::TempDir dir;
  dir.write("docs/a.md", "## 一\nりんご\n");
  const auto out = dir.path() / "help.db";
  // A failed build becomes 0, which differs from both expected counts.
  ASSERT_EQ(build_help_db(dir.path() / "docs", out).value_or(0), 1u);
  dir.write("docs/a.md", "## 一\nみかん\n## 二\nぶどう\n");
  ASSERT_EQ(build_help_db(dir.path() / "docs", out).value_or(0), 2u);
  EXPECT_EQ(zor_test::sqlite3_shell(out, "SELECT id, text FROM help_searchable ORDER BY rowid;"),
            "a#1|一\nみかん\na#2|二\nぶどう");
  // The rename moves the temporary file onto the target, so nothing stays beside it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "help.db.tmp"));
}

}  // namespace
}  // namespace help_db_builder
