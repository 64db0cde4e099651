/*
 * Runs searches and lookups on a small help database that the fixture builds in a temporary
 * folder. Each section is stored once as plain text and indexed twice, by trigrams and by
 * morphemes, with the same rowid linking the three tables. The writing connection is closed before
 * the index under test opens the file. The cases then show which of the two indexes finds a query,
 * how the query is cut and split, and how a stop or an absent file is reported.
 */
#include "help/help_index.h"

#include <gtest/gtest.h>

#include "search/morpheme_index.h"
#include "support/temp_dir.h"

namespace zor_core::help {
namespace help_index_test {

// A help database in the shipped layout, with a few sections.
class HelpIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = dir_.path() / "help.db";
    {
      // Lives only in this block, so it is closed before the index opens the file.
      auto conn = store::open_connection(path);
      ASSERT_TRUE(conn);
      // Both FTS5 tables name help_searchable as external content. SQLite does not fill such
      // tables by itself, so the loop below adds every section to them.
      ASSERT_TRUE(conn->execute_batch(
          "CREATE TABLE help_searchable (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
          "text TEXT NOT NULL, text_lindera TEXT NOT NULL);"
          "CREATE VIRTUAL TABLE help_fts_trigram USING fts5(text, content='help_searchable', "
          "content_rowid='rowid', tokenize='trigram');"
          "CREATE VIRTUAL TABLE help_fts_lindera USING fts5(text, content='help_searchable', "
          "content_rowid='rowid', tokenize='unicode61');"));
      // guide#10 is there to show the order of ids: as text it sorts before guide#2.
      const std::pair<std::string, std::string> sections[] = {
          {"guide#1", "はじめに"},
          {"guide#2", "承認"},
          {"guide#10", "検索"},
          {"read_file#1", "read_file"},
      };
      // Same order and length as the sections above, since the loop pairs them by index.
      const std::string bodies[] = {
          "私は学生です。最初の起動の説明。",
          "書き込むツールは承認を求めます。大学生にもわかる説明。",
          "検索語は空白で区切ります。",
          "ファイルを読みます。",
      };
      for (size_t i = 0; i < std::size(sections); ++i) {
        const auto& [id, title] = sections[i];
        const std::string text = title + "\n" + bodies[i];
        // The morphemes come out as separate words, which is what lets the unicode61 tokenizer
        // index Japanese text.
        const std::string tokens = search::morpheme_tokenize(text);
        ASSERT_TRUE(conn->execute(
            "INSERT INTO help_searchable(id, title, text, text_lindera) VALUES (?1, ?2, ?3, ?4)",
            id, title, text, tokens));
        // Read straight after the insert, before the index inserts can change it. A different
        // rowid there would tie the index entry to the wrong section.
        const int64_t rowid = sqlite3_last_insert_rowid(conn->raw());
        ASSERT_TRUE(conn->execute("INSERT INTO help_fts_trigram(rowid, text) VALUES (?1, ?2)",
                                  rowid, text));
        ASSERT_TRUE(conn->execute("INSERT INTO help_fts_lindera(rowid, text) VALUES (?1, ?2)",
                                  rowid, tokens));
      }
    }
    auto index = HelpIndex::open(path);
    ASSERT_TRUE(index) << index.error().message;
    index_ = *index;
  }

  // A failed search is recorded as a test failure and gives an empty list. ASSERT_TRUE cannot be
  // used in a function that returns a value, hence the second check.
  std::vector<std::string> search_ids(std::string_view query, size_t limit = 3) {
    auto hits = index_->help_search(query, limit);
    EXPECT_TRUE(hits) << hits.error().message;
    std::vector<std::string> ids;
    if (hits) {
      for (const auto& h : *hits) ids.push_back(h.id);
    }
    return ids;
  }

  // Declared before the index, so the folder is removed only after the fixture has let go of it.
  zor_test::TempDir dir_;
  std::shared_ptr<HelpIndex> index_;
};

TEST_F(HelpIndexTest, SectionTextAndTitles) {
  auto section = index_->help_section_text("guide#2");
  ASSERT_TRUE(section);
  ASSERT_TRUE(section->has_value());
  EXPECT_EQ(**section,
            (HelpSection{"guide#2", "承認",
                         "承認\n書き込むツールは承認を求めます。大学生にもわかる説明。"}));
  auto missing = index_->help_section_text("guide#99");
  // An unknown id is not an error: the call succeeds and the optional inside is empty.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  auto titles = index_->help_section_titles();
  ASSERT_TRUE(titles);
  EXPECT_EQ(*titles,
            (std::vector<std::pair<std::string, std::string>>{{"guide#1", "はじめに"},
                                                              {"guide#10", "検索"},
                                                              {"guide#2", "承認"},
                                                              {"read_file#1", "read_file"}}));
}

TEST_F(HelpIndexTest, SearchCases) {
  struct Case {
    const char* name;
    std::string query;
    size_t limit;
    std::vector<std::string> want;
  };
  // Two characters are too short for a trigram, so 学生 is found only as a morpheme and the 大学生 in
  // guide#2 does not match. In the quoted case OR and NOT are searched as words that no section
  // has. In the last case 5 characters and 995 spaces fill the 1000, so the unknown word is cut
  // off. If it were searched, nothing would be found.
  const Case cases[] = {
      {"body word", "空白で区切", 3, {"guide#10"}},
      {"two characters: morphemes only", "学生", 3, {"guide#1"}},
      {"trigram finds inside a morpheme", "大学生", 3, {"guide#2"}},
      {"tool name", "read_file", 3, {"read_file#1"}},
      {"blank", " \u3000", 3, {}},
      {"limit zero", "学生", 0, {}},
      {"quotes and operators are plain words", "\"承認\" OR NOT", 3, {}},
      {"only the first 1000 characters are searched",
       "空白で区切" + std::string(995, ' ') + "存在しない語",
       3,
       {"guide#10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search_ids(c.query, c.limit), c.want);
  }
  auto hits = index_->help_search("空白で区切", 1);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  // A hit carries the whole section text, which begins with the title line.
  EXPECT_TRUE((*hits)[0].text.starts_with("検索\n"));
}

TEST_F(HelpIndexTest, AStoppedSearchEnds) {
  std::stop_source stop;
  // The stop is requested before the search starts, so the result does not depend on timing.
  stop.request_stop();
  auto hits = index_->help_search("空白で区切", 3, stop.get_token());
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().message, kHelpSearchStopped);
}

TEST(HelpIndexOpen, MissingFileIsAnError) {
  zor_test::TempDir dir;
  auto index = HelpIndex::open(dir.path() / "absent.db");
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().message, "unable to open database file");
  // SQLite can create an absent file on opening. This checks that the failed open left none
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.db"));
}

}  // namespace help_index_test
}  // namespace zor_core::help
