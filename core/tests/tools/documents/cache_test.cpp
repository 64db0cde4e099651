/*
 * Checks that extracted documents are cached correctly and that requested sections are picked out
 * of a document. The cache tests read temporary files through a fake extractor that counts calls
 * per path, so a hit shows as a count that did not grow. Entries leave by count, by total text
 * size or by a changed file time, and failures are kept or retried depending on their kind. The
 * selection tests use documents built in memory and check labels, notes and error texts.
 */
#include "tools/documents/cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools/documents/select.h"

namespace zor_core::tools {
namespace cache_test {

namespace fs = std::filesystem;

// Counts extractions per path; the text size and failure of each path are set by the test.
class CountingExtractor : public DocumentExtractor {
 public:
  std::map<fs::path, int> calls;
  std::map<fs::path, size_t> text_bytes;
  std::map<fs::path, ExtractFailure> failures;

  // The call is counted before anything else, so a stopped or failing one counts too. After that a
  // stop wins over a failure set for the path, and a failure wins over text. A path with no size
  // set gives 4 bytes.
  Result<ExtractedDocument, ExtractFailure> extract(DocumentKind, const fs::path& path,
                                                    std::stop_token stop) override {
    ++calls[path];
    if (stop.stop_requested()) return ExtractFailure{"stopped", false};
    if (auto it = failures.find(path); it != failures.end()) return it->second;
    const size_t bytes = text_bytes.contains(path) ? text_bytes[path] : 4;
    return ExtractedDocument{{{"", std::string(bytes, 'x')}}, {}};
  }
};

class ExtractCacheTest : public ::testing::Test {
 protected:
  // The bytes do not matter, as the fake extractor does not open the file. It has to exist so that
  // the cache finds metadata to compare.
  fs::path file(const std::string& name) { return dir_.write(name, "pdf bytes"); }
  ExtractOutcome get(ExtractCache& cache, const fs::path& path) {
    return cache.get(extractor_, DocumentKind::kPdf, path);
  }

  zor_test::TempDir dir_;
  CountingExtractor extractor_;
};

TEST_F(ExtractCacheTest, UnchangedFileIsExtractedOnceAndAChangedOneAgain) {
  ExtractCache cache;
  const fs::path a = file("a.pdf");
  auto first = get(cache, a);
  auto second = get(cache, a);
  ASSERT_TRUE(first && second);
  // Equal get() results show that both calls were handed the same stored document.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(extractor_.calls[a], 1);

  // The name, size and bytes stay the same, so a new modification time alone must make the entry
  // stale.
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
  ASSERT_TRUE(get(cache, a));
  EXPECT_EQ(extractor_.calls[a], 2);
}

TEST_F(ExtractCacheTest, SeventeenthDocumentEvictsTheLeastRecentlyUsed) {
  ExtractCache cache;
  std::vector<fs::path> paths;
  // With the default limit of 16, d0 to d15 fill the cache. Reading d0 again is a hit, d16 then
  // pushes out d1, and d0 still has one call while d1 needs a second.
  for (int i = 0; i < 17; ++i) paths.push_back(file(fmt::format("d{}.pdf", i)));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(get(cache, paths[i]));
  ASSERT_TRUE(get(cache, paths[0]));  // now most recent; d1 is the oldest
  ASSERT_TRUE(get(cache, paths[16]));
  ASSERT_TRUE(get(cache, paths[0]));
  EXPECT_EQ(extractor_.calls[paths[0]], 1);
  ASSERT_TRUE(get(cache, paths[1]));
  EXPECT_EQ(extractor_.calls[paths[1]], 2);
}

TEST_F(ExtractCacheTest, TextBytesBoundEvictsAndRefusesOversizedValues) {
  ExtractCache cache(16, 100);
  const fs::path big = file("big.pdf"), second = file("second.pdf"), huge = file("huge.pdf");
  const fs::path exact = file("exact.pdf");
  // Sizes are chosen around the bound of 100: 60 and 45 fit alone but not together, 101 can never
  // fit, and 100 just does.
  extractor_.text_bytes = {{big, 60}, {second, 45}, {huge, 101}, {exact, 100}};
  // Reading big the second time is a miss that stores its 60 bytes again, which leaves no room for
  // second. Both reads of huge reach the extractor. The first read of exact takes up the whole
  // bound, and the next one is a hit.
  for (const auto& path : {big, second, big, huge, huge, exact, exact})
    ASSERT_TRUE(get(cache, path));
  EXPECT_EQ(extractor_.calls[big], 2);    // evicted by second (105 > 100)
  EXPECT_EQ(extractor_.calls[huge], 2);   // never stored
  EXPECT_EQ(extractor_.calls[exact], 1);  // exactly the bound is stored
  EXPECT_EQ(extractor_.calls[second], 1);
}

// The flag beside the message decides: false marks a failure that lasts with the file, true one
// that may pass. Over two rounds the first is extracted once and the second twice, while both
// return the same message each time.
TEST_F(ExtractCacheTest, DocumentFailuresAreKeptButPassingFailuresAreRetried) {
  ExtractCache cache;
  const fs::path broken = file("broken.pdf"), busy = file("busy.pdf");
  extractor_.failures[broken] = {"PDF を解釈できません", false};
  extractor_.failures[busy] = {"busy.pdf を読めません: Resource busy", true};
  for (int i = 0; i < 2; ++i) {
    auto a = get(cache, broken);
    auto b = get(cache, busy);
    ASSERT_FALSE(a || b);
    EXPECT_EQ(a.error(), "PDF を解釈できません");
    EXPECT_EQ(b.error(), "busy.pdf を読めません: Resource busy");
  }
  EXPECT_EQ(extractor_.calls[broken], 1);
  EXPECT_EQ(extractor_.calls[busy], 2);
}

// A cancelled turn's failure says nothing about the file: the next call extracts it.
TEST_F(ExtractCacheTest, StoppedExtractionIsNotKept) {
  ExtractCache cache;
  const fs::path a = file("a.pdf");
  std::stop_source stopped;
  stopped.request_stop();
  // The fake reports a stop with the same false flag as a lasting failure. The flag alone would
  // let the cache keep it, so the cache has to take the stop into account.
  auto cut = cache.get(extractor_, DocumentKind::kPdf, a, stopped.get_token());
  ASSERT_FALSE(cut);
  ASSERT_TRUE(get(cache, a));
  EXPECT_EQ(extractor_.calls[a], 2);
}

TEST_F(ExtractCacheTest, MissingMetadataBypassesTheCache) {
  ExtractCache cache;
  // The file is never created, so there is no time or size to check an entry against. The fake
  // still returns a document, which is handed on without being stored.
  const fs::path gone = dir_.path() / "gone.pdf";
  ASSERT_TRUE(get(cache, gone));
  ASSERT_TRUE(get(cache, gone));
  EXPECT_EQ(extractor_.calls[gone], 2);
}

// Sections are labelled p.1 up to p.count, and the one note lets the tests see that notes survive
// a selection.
ExtractedDocument pdf_pages(int count) {
  ExtractedDocument document;
  document.notes = {"テキスト層の薄いページがあります"};
  for (int i = 1; i <= count; ++i) document.sections.push_back({fmt::format("p.{}", i), "t"});
  return document;
}

std::vector<std::string> labels_of(const ExtractedDocument& document) {
  std::vector<std::string> labels;
  for (const auto& section : document.sections) labels.push_back(section.label);
  return labels;
}

// The number must end the label, so a slide's notes label gives no result. A label of digits alone
// leaves an empty prefix, and a number above the 64-bit range (here twenty nines) gives no result
// instead of wrapping.
TEST(SplitTrailingNumber, SplitsTheLastDigitRun) {
  EXPECT_EQ(split_trailing_number("p.12"), (std::pair<std::string_view, uint64_t>{"p.", 12}));
  EXPECT_EQ(split_trailing_number("スライド 2")->first, "スライド ");
  EXPECT_EQ(split_trailing_number("Sheet10")->second, 10u);
  EXPECT_EQ(split_trailing_number("7")->first, "");
  EXPECT_FALSE(split_trailing_number("スライド 2 のノート"));
  EXPECT_FALSE(split_trailing_number("p.99999999999999999999"));
}

TEST(SelectSections, RangesNamesAndOrder) {
  const auto document = pdf_pages(100);
  struct Case {
    std::vector<std::string> requested;
    std::vector<std::string> labels;
  };
  // The result follows the document's order, not the request's: p.15 then p.3 gives p.3, p.15.
  // Requests are trimmed and matched without regard to case, a range may repeat the prefix after
  // the dash, and a section asked for twice comes back once.
  const Case cases[] = {
      {{"p.12-15"}, {"p.12", "p.13", "p.14", "p.15"}},
      {{"p.12-p.15"}, {"p.12", "p.13", "p.14", "p.15"}},
      {{"p.15", "p.3"}, {"p.3", "p.15"}},
      {{"  p.3 ", "P.3", "p.2-3"}, {"p.2", "p.3"}},
  };
  for (const auto& c : cases) {
    auto selected = select_sections(document, c.requested);
    ASSERT_TRUE(selected) << c.requested[0];
    EXPECT_EQ(labels_of(*selected), c.labels) << c.requested[0];
    EXPECT_EQ(selected->notes, document.notes);
  }
}

TEST(SelectSections, MissingRequestsAreNotedOrFail) {
  const auto document = pdf_pages(100);
  // One match is enough for success. The missing request is added, trimmed, as the last note.
  auto partly = select_sections(document, std::vector<std::string>{"p.3", " p.400 "});
  ASSERT_TRUE(partly);
  EXPECT_EQ(partly->notes.back(), "指定した区切りのうち見つからなかったもの: p.400");

  // A range that runs backwards matches nothing and is reported like a missing label. The message
  // lists the first 20 of the 100 labels and counts the other 80.
  auto none = select_sections(document, std::vector<std::string>{"p.400", "p.15-12"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "指定した区切り（p.400, p.15-12）は見つかりませんでした。この文書の区切り: p.1, p.2, "
            "p.3, p.4, p.5, p.6, p.7, p.8, p.9, p.10, p.11, p.12, p.13, p.14, p.15, p.16, p.17, "
            "p.18, p.19, p.20 ほか80件");

  auto empty = select_sections(ExtractedDocument{}, std::vector<std::string>{"p.1"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(),
            "指定した区切り（p.1）は見つかりませんでした。この文書の区切り: （区切りなし）");
}

TEST(SelectSections, SlideRangesSkipNotesAndExactLabelsWinOverRanges) {
  ExtractedDocument slides{{{"スライド 1", ""},
                            {"スライド 2", ""},
                            {"スライド 2 のノート", ""},
                            {"スライド 3", ""},
                            {"2020-2021", ""}},
                           {}};
  // The notes section lies between slides 2 and 3, but its label does not end in a number, so the
  // range passes over it.
  auto range = select_sections(slides, std::vector<std::string>{"スライド 2-3"});
  ASSERT_TRUE(range);
  EXPECT_EQ(labels_of(*range), (std::vector<std::string>{"スライド 2", "スライド 3"}));
  // As a range this would ask for 2020 to 2021, and no section carries such a bare number. The
  // request succeeds because a whole label is matched first.
  auto sheet = select_sections(slides, std::vector<std::string>{"2020-2021"});
  ASSERT_TRUE(sheet);
  EXPECT_EQ(labels_of(*sheet), (std::vector<std::string>{"2020-2021"}));
}

}  // namespace cache_test
}  // namespace zor_core::tools
