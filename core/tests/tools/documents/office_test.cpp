/*
 * Checks the way from a zip package, or one XML part of it, to plain text. Most package tests
 * write small docx, pptx or epub files into a temporary directory and pass them to
 * extract_office_text, which chooses the parts, orders them and returns labelled sections or an
 * error text. The tests on single parts call collect_part_text directly and hold its output to the
 * white space rules of normalize_text_lines. The last ones cover the limits: text kept per part, a
 * fired stop token and the expanded size of an entry.
 */
#include "tools/documents/office.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "support/temp_dir.h"
#include "tools/documents/part_text.h"
#include "tools/documents/zip_archive.h"
#include "util/text.h"
#include "zip_fixture.h"

namespace zor_core::tools {
namespace office_test {

using ::testing::StartsWith;

// Elements that start a new line in the collected text: paragraphs and explicit breaks. The tests
// pass this list along with w:t, the element whose text is kept.
const std::vector<std::string_view> kDocx = {"w:p", "w:br"};

// The helpers nest: run() goes inside para(), and para() inside docx_body(), which adds the root
// element that makes the whole a well-formed part.
std::string para(std::string_view runs) { return fmt::format("<w:p>{}</w:p>", runs); }
std::string run(std::string_view text) { return fmt::format("<w:r><w:t>{}</w:t></w:r>", text); }
std::string docx_body(std::string_view paragraphs) {
  return fmt::format(
      R"(<?xml version="1.0"?><w:document xmlns:w="x"><w:body>{}</w:body></w:document>)",
      paragraphs);
}

TEST(CollectPartText, RunsParagraphsBreaksAndReferences) {
  // Runs join with nothing between them, and several empty paragraphs in a row fold into one empty
  // line. Deleted text, field instructions and tabs leave no trace. The last case shows that
  // elements match by local name, since x:t is collected when w:t was asked for.
  const struct {
    std::string xml;
    const char* text;
  } cases[] = {
      {para(run("東京") + run("都")) + para(run("b")), "東京都\nb"},
      {para(run("a")) + "<w:p/><w:p></w:p><w:p/>" + para(run("b")), "a\n\nb"},
      {para(run("a") + "<w:r><w:br/></w:r>" + run("b")), "a\nb"},
      {para(run("&amp; &#12354;&#x3042; x&nbsp;y")), "& ああ xy"},
      {para("<w:r><w:delText>gone</w:delText><w:instrText>F</w:instrText><w:tab/></w:r>" +
            run("k")),
       "k"},
      // A table: one line per cell paragraph, nothing marking cells or rows.
      {"<w:tbl><w:tr><w:tc>" + para(run("1")) + "</w:tc><w:tc>" + para(run("2")) +
           "</w:tc></w:tr></w:tbl>",
       "1\n2"},
      {"<x:p><x:r><x:t>other prefix</x:t></x:r></x:p>", "other prefix"},
  };
  for (const auto& c : cases) {
    auto text = collect_part_text(docx_body(c.xml), "w:t", kDocx);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text) << c.xml;
  }
  // The paragraph is closed while its text element is still open, so the XML is not well formed.
  auto broken = collect_part_text("<w:p><w:t>a</w:p>", "w:t", kDocx);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), StartsWith("XML を解釈できません: "));
}

// The text kept under a cap is the whole text cut at the cap, for every cap: cuts inside a
// line, inside white space that trimming would drop, on a folded empty line, and between the
// bytes of a character never differ from cutting afterwards.
TEST(CollectPartText, CutTextIsTheWholeTextCutAtTheCap) {
  const char* texts[] = {
      "  ab  cd  \n\n\n ef\u3000\n",
      "\n\n東京 都\r\n\n  \n\xC2\xA0x     \n       y",
      "a\nb\nc",
      "   ",
  };
  for (const char* text : texts) {
    // The second paragraph holds a break and leading spaces, so cuts also fall at a paragraph end,
    // at a break and in white space after the varied text.
    const std::string xml = docx_body(para(fmt::format("<w:r><w:t>{}</w:t></w:r>", text)) +
                                      para(run("z") + "<w:br/>" + run("  q")));
    auto whole = collect_part_text(xml, "w:t", kDocx, SIZE_MAX);
    ASSERT_TRUE(whole) << whole.error();
    // This is the definition of the uncut result: each paragraph end and break becomes a line
    // feed, then the whole is normalized.
    EXPECT_EQ(*whole, normalize_text_lines(std::string(text) + "\nz\n  q\n"));
    // The cap counts characters, not bytes. The loop starts at 0, which keeps nothing, and ends
    // one past the length, where nothing is cut.
    for (size_t cap = 0; cap <= text::char_count(*whole) + 1; ++cap) {
      auto cut = collect_part_text(xml, "w:t", kDocx, cap);
      ASSERT_TRUE(cut) << cut.error();
      EXPECT_EQ(*cut, text::take_chars(*whole, cap)) << text << " cut at " << cap;
    }
  }
  // The walk goes on past the cut: a broken end tag after it is still an error.
  auto broken = collect_part_text(para(run("abc")) + "<w:p><w:t>d</w:p>", "w:t", kDocx, 1);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), StartsWith("XML を解釈できません: "));
}

TEST(NormalizeTextLines, TrimsAndFoldsEmptyLines) {
  // The leading empty lines go, "  a \r" becomes "a", the line with just an ideographic space
  // folds with the empty one after it, and the no-break space before b is trimmed.
  EXPECT_EQ(normalize_text_lines("\n\n  a \r\n\u3000\n\n\xC2\xA0 b\n\n"), "a\n\nb");
  EXPECT_EQ(normalize_text_lines(""), "");
}

TEST(PartNumber, LastRunOfDigits) {
  EXPECT_EQ(part_number("ppt/slides/slide12.xml"), 12u);
  EXPECT_EQ(part_number("word/header.xml"), 0u);
  // The last run of digits wins, so the 2 of the directory is passed over. No digits at all, or a
  // number too large to hold, both give 0.
  EXPECT_EQ(part_number("OEBPS/ch2/page10.xhtml"), 10u);
  EXPECT_EQ(part_number("a99999999999.xml"), 0u);
}

class OfficeText : public ::testing::Test {
 protected:
  std::filesystem::path zip(const char* name, const zor_test::ZipEntries& entries) {
    return zor_test::write_zip(dir_.path() / name, entries);
  }
  zor_test::TempDir dir_;
};

TEST_F(OfficeText, DocxBodyThenExtraPartsInPartOrder) {
  // The entries are out of order on purpose. Headers must come out as 1, 2, 10 by number, where
  // sorting by name would put 10 before 2, and then footnotes and comments follow. The empty
  // header3 is dropped, but the empty body stays as an unlabelled section, which is why the
  // expected text starts with a line feed.
  const auto path = zip("a.docx", {{"word/header10.xml", docx_body(para(run("h10")))},
                                   {"word/document.xml", docx_body("")},
                                   {"word/comments.xml", docx_body(para(run("c")))},
                                   {"word/header2.xml", docx_body(para(run("h2")))},
                                   {"word/header3.xml", docx_body("")},
                                   {"word/footnotes.xml", docx_body(para(run("f")))},
                                   {"word/header1.xml", docx_body(para(run("h1")))}});
  auto document = extract_office_text(DocumentKind::kDocx, path);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(render_document_text(*document),
            "\n--- ヘッダー ---\nh1\n--- ヘッダー ---\nh2\n--- ヘッダー ---\nh10\n"
            "--- 脚注 ---\nf\n--- コメント ---\nc");
}

TEST_F(OfficeText, Failures) {
  const auto plain = dir_.write("x.docx", "not a zip");
  // The same plain file is tried as each kind, since all three are zip packages and must report
  // the failure alike.
  for (auto kind : {DocumentKind::kDocx, DocumentKind::kPptx, DocumentKind::kEpub}) {
    auto failed = extract_office_text(kind, plain);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), StartsWith("zip として読めません: "));
  }
  auto missing = extract_office_text(DocumentKind::kDocx, dir_.path() / "none.docx");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("ファイルを開けません: "));
  // The zip itself opens here, so the error names the part that a docx cannot do without.
  auto no_body = extract_office_text(DocumentKind::kDocx, zip("b.docx", {{"word/x.xml", "<a/>"}}));
  ASSERT_FALSE(no_body);
  EXPECT_EQ(no_body.error(), "docx の本文（word/document.xml）が見つかりません");
  auto bad_xml = extract_office_text(
      DocumentKind::kDocx, zip("c.docx", {{"word/document.xml", "<w:body><w:p></w:body>"}}));
  ASSERT_FALSE(bad_xml);
  EXPECT_THAT(bad_xml.error(), StartsWith("XML を解釈できません: "));
  // The byte 0xff cannot occur in UTF-8, and the error names the part that holds it.
  auto not_utf8 = extract_office_text(DocumentKind::kDocx,
                                      zip("d.docx", {{"word/document.xml", "<a>\xff</a>"}}));
  ASSERT_FALSE(not_utf8);
  EXPECT_THAT(not_utf8.error(), StartsWith("word/document.xml を読めません: "));
}

std::string slide(std::string_view text) {
  return fmt::format(
      R"(<p:sld xmlns:a="a" xmlns:p="p"><a:p><a:r><a:t>{}</a:t></a:r></a:p></p:sld>)", text);
}
// The layout relationship comes first, so a reader that took the first entry would follow the
// wrong target. The notes have to be found by relationship type, and the target is relative to the
// slide's own directory.
std::string notes_rels(std::string_view target) {
  return fmt::format(
      R"(<Relationships><Relationship Id="r1" Type="http://x/relationships/slideLayout" Target="../slideLayouts/l.xml"/>)"
      R"(<Relationship Id="r2" Type="http://x/relationships/notesSlide" Target="{}"/></Relationships>)",
      target);
}

TEST_F(OfficeText, PptxSlidesByNumberWithNotes) {
  // Slides are sorted by part number and then labelled by position, so slide10.xml becomes slide
  // 3. Slide 2 has no text but keeps its section, and its notes, being white space, get none. The
  // broken relationships of slide10 cost at most its notes, not its text.
  const auto path = zip(
      "s.pptx", {{"ppt/slides/slide10.xml", slide("ten")},
                 {"ppt/slides/slide2.xml", R"(<p:sld xmlns:a="a" xmlns:p="p"/>)"},
                 {"ppt/slides/slide1.xml", slide("one")},
                 {"ppt/slides/_rels/slide1.xml.rels", notes_rels("../notesSlides/notesSlide1.xml")},
                 {"ppt/notesSlides/notesSlide1.xml", slide("note")},
                 {"ppt/slides/_rels/slide2.xml.rels", notes_rels("../notesSlides/blank.xml")},
                 {"ppt/notesSlides/blank.xml", slide(" \u3000")},
                 {"ppt/slides/_rels/slide10.xml.rels", "<Relationships><Relationship"}});
  auto document = extract_office_text(DocumentKind::kPptx, path);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(render_document_text(*document),
            "--- スライド 1 ---\none\n--- スライド 1 のノート ---\nnote\n--- スライド 2 ---\n\n"
            "--- スライド 3 ---\nten");
}

TEST_F(OfficeText, EpubSpineOrderSkipsImagesAndUnknownIds) {
  // The spine asks for c1, img, nope, c2. The image and the id missing from the manifest are
  // skipped, and c1 comes first although the manifest lists c2 before it. Each href is resolved
  // against the directory of content.opf, which gives the OEBPS/Text/ labels.
  const auto path = zip(
      "b.epub",
      {{"META-INF/container.xml",
        R"(<container><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>)"},
       {"OEBPS/content.opf",
        R"(<package><manifest><item id="c2" href="Text/b.xhtml"/><item id="c1" href="Text/z.xhtml"/>)"
        R"(<item id="img" href="i.png"/></manifest><spine><itemref idref="c1"/><itemref idref="img"/>)"
        R"(<itemref idref="nope"/><itemref idref="c2"/></spine></package>)"},
       {"OEBPS/Text/z.xhtml",
        "<html><head><title>題名</title></head><body><p>一&nbsp;つ</p><p>二</p>\n<p>三</p></body></"
        "html>"},
       {"OEBPS/Text/b.xhtml", "<html><body></body></html>"}});
  auto document = extract_office_text(DocumentKind::kEpub, path);
  ASSERT_TRUE(document) << document.error();
  ASSERT_EQ(document->sections.size(), 2u);
  EXPECT_EQ(document->sections[0].label, "OEBPS/Text/z.xhtml");
  // HTML elements do not start new lines here: the title and the first two paragraphs run
  // together. The one line break is the line feed written between the second and third paragraphs.
  EXPECT_EQ(document->sections[0].text, "題名一 つ二\n三");
  EXPECT_EQ(document->sections[1].label, "OEBPS/Text/b.xhtml");
  EXPECT_EQ(document->sections[1].text, "");
}

TEST_F(OfficeText, EpubWithoutContainerFallsBackToHtmlEntries) {
  // Without META-INF/container.xml there is no spine to follow, so entries are chosen by HTML
  // extension, in either case, and ordered by number: 1, 2, 10. The style sheet is left out.
  const auto path = zip("c.epub", {{"ch10.html", "<p>10</p>"},
                                   {"ch2.XHTML", "<p>2</p>"},
                                   {"style.css", "p{}"},
                                   {"ch1.htm", "<p>1</p>"}});
  auto document = extract_office_text(DocumentKind::kEpub, path);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(render_document_text(*document),
            "--- ch1.htm ---\n1\n--- ch2.XHTML ---\n2\n--- ch10.html ---\n10");
}

// A small package whose body expands to more text than one part keeps: the body is the whole
// text cut at the part cap, and the part after it is read as usual.
TEST_F(OfficeText, HugeRepetitivePartKeepsOnlyTheCap) {
  const std::string line(1000, 'x');
  // Each line adds 1000 characters, so 50 lines more than the cap holds are sure to run past it.
  const size_t lines = kMaxPartTextChars / 1000 + 50;
  std::string body;
  body.reserve(lines * (line.size() + 30));
  for (size_t i = 0; i < lines; ++i) body += para(run(line));
  const auto path = zip("huge.docx", {{"word/document.xml", docx_body(body)},
                                      {"word/footer1.xml", docx_body(para(run("f")))}});
  // The repeated text compresses well, so the package stays under 1 MiB whatever its parts expand
  // to.
  ASSERT_LT(std::filesystem::file_size(path), 1u << 20);
  auto document = extract_office_text(DocumentKind::kDocx, path);
  ASSERT_TRUE(document) << document.error();
  ASSERT_EQ(document->sections.size(), 2u);
  const std::string& text = document->sections[0].text;
  // The text is ASCII, so its size in bytes equals its count of characters, the unit of the cap.
  ASSERT_EQ(text.size(), kMaxPartTextChars);
  std::string whole;
  // Builds the expected text with line feeds between lines but none in front, until it is long
  // enough to cut at the cap.
  for (size_t i = 0; whole.size() < kMaxPartTextChars; ++i) whole += (i ? "\n" : "") + line;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both huge strings.
  EXPECT_TRUE(text == whole.substr(0, kMaxPartTextChars));
  EXPECT_EQ(document->sections[1].text, "f");
}

// A fired stop token ends every reader before its next part, and one long part part-way.
TEST_F(OfficeText, StopEndsTheReadingWithTheStoppedText) {
  std::stop_source stopped;
  stopped.request_stop();
  const std::string docx_xml = docx_body(para(run("a")));
  const struct {
    DocumentKind kind;
    std::filesystem::path path;
  } cases[] = {
      {DocumentKind::kDocx, zip("s.docx", {{"word/document.xml", docx_xml}})},
      {DocumentKind::kPptx, zip("s.pptx", {{"ppt/slides/slide1.xml", slide("one")}})},
      {DocumentKind::kEpub, zip("s.epub", {{"ch1.html", "<p>1</p>"}})},
  };
  for (const auto& c : cases) {
    auto document = extract_office_text(c.kind, c.path, {}, stopped.get_token());
    ASSERT_FALSE(document) << c.path;
    EXPECT_EQ(document.error(), kDocumentStopped);
    // The same package reads without the token, so the failure above came from the stop and not
    // from the file.
    EXPECT_TRUE(extract_office_text(c.kind, c.path)) << c.path;
  }

  std::string long_body;
  // Every paragraph brings several start and end tags, so the walk handles more than
  // kStopCheckEvents events before the part ends.
  for (size_t i = 0; i < kStopCheckEvents; ++i) long_body += para(run("x"));
  auto cut =
      collect_part_text(docx_body(long_body), "w:t", kDocx, kMaxPartTextChars, stopped.get_token());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), kDocumentStopped);
}

// A tiny entry claiming to expand beyond the cap is refused, not inflated.
TEST_F(OfficeText, EntryExpansionIsCapped) {
  // One byte over the cap. Spaces compress to almost nothing, so the entry is small in the package
  // and large once expanded.
  const std::string huge(kMaxZipEntryBytes + 1, ' ');
  const auto path = zip("big.docx", {{"word/document.xml", huge}});
  auto failed = extract_office_text(DocumentKind::kDocx, path);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("word/document.xml を読めません: "));
}

}  // namespace office_test
}  // namespace zor_core::tools
