/*
 * Tests xlsx reading on three levels: the text of a single cell, the joining of a row, and whole
 * workbooks passed to xlsx_to_text. The first two levels build XlsxCell values in memory. The
 * workbook tests zip hand-written XML into a temporary directory through the fixture's workbook()
 * and then check sections, notes and error texts. Their cells refer to the shared constants by
 * position: t="s" holds an index into kSharedStrings and s="..." an index into the cellXfs list of
 * kStyles. Reordering either constant therefore changes what the sheets mean.
 */
#include "tools/documents/xlsx.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tools/documents/office.h"
#include "zip_fixture.h"

namespace zor_core::tools {
namespace xlsx_test {

using Kind = XlsxCell::Kind;

// The defaults give a plain float in the 1900 system. The date test passes kDateTime, which turns
// the same number into a count of days.
XlsxCell number_cell(double value, Kind kind = Kind::kFloat, bool date1904 = false) {
  XlsxCell cell;
  cell.kind = kind;
  cell.number = value;
  cell.date1904 = date1904;
  return cell;
}
XlsxCell string_cell(std::string text) {
  XlsxCell cell;
  cell.kind = Kind::kString;
  cell.text = std::move(text);
  return cell;
}

// The very large and very small values are here because shortest formatting would normally switch
// to an exponent: 1e-7 has to come out as 0.0000001 and 1e20 with all its digits. Whole doubles
// lose their decimal point, so 12.0 reads as 12.
TEST(XlsxCellText, FloatsAreWholeOrShortestWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {12.0, "12"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {-3.0, "-3"},
      {1e20, "100000000000000000000"},
      {1e15, "1000000000000000"},
      {1e-7, "0.0000001"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(xlsx_float_text(value), text) << value;
}

// Error cells show the name used in XlsxErrorKind, so a division by zero reads "#Div0" and not
// Excel's "#DIV/0!". String cells are trimmed at both ends but keep inner spaces, and a
// default-constructed cell gives empty text.
TEST(XlsxCellText, EachKind) {
  XlsxCell boolean;
  boolean.kind = Kind::kBool;
  boolean.boolean = true;
  XlsxCell error;
  error.kind = Kind::kError;
  error.error = XlsxErrorKind::kDiv0;
  XlsxCell integer;
  integer.kind = Kind::kInt;
  integer.integer = -42;
  XlsxCell iso;
  iso.kind = Kind::kIsoText;
  iso.text = "2024-04-01T09:30:00";
  EXPECT_EQ(xlsx_cell_text(boolean), "TRUE");
  EXPECT_EQ(xlsx_cell_text(error), "#Div0");
  EXPECT_EQ(xlsx_cell_text(integer), "-42");
  EXPECT_EQ(xlsx_cell_text(iso), "2024-04-01T09:30:00");
  EXPECT_EQ(xlsx_cell_text(string_cell("  x y \n")), "x y");
  EXPECT_EQ(xlsx_cell_text(XlsxCell{}), "");
}

// A whole serial gives only a date, while a fraction adds the time: 9.5 / 24 of a day is 09:30:00.
// The 1904 system starts 1462 days later, so 45383 and 43921 (45383 - 1462) name the same day, and
// serial 0 is valid there. Around the false leap day of the 1900 system, 59 is February 28 and 61
// is March 1. Serials with no real date, 60 and -1, fall back to their number.
TEST(XlsxCellText, DatesIn1900And1904Systems) {
  const struct {
    double serial;
    bool date1904;
    const char* text;
  } cases[] = {
      {45383.0, false, "2024-04-01"},
      {45383.0 + 9.5 / 24, false, "2024-04-01 09:30:00"},
      {1.0, false, "1900-01-01"},
      {59.0, false, "1900-02-28"},
      {61.0, false, "1900-03-01"},
      {60.0, false, "60"},  // the 1900-02-29 that never was
      {-1.0, false, "-1"},
      {0.0, true, "1904-01-01"},
      {43921.0, true, "2024-04-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xlsx_cell_text(number_cell(c.serial, Kind::kDateTime, c.date1904)), c.text)
        << c.serial;
  }
}

// Of the five cells, the last holds only spaces. It trims to nothing and goes together with the
// empty cell before it, while the empty cell between a and b keeps its tab so that later columns
// stay in place.
TEST(XlsxRowLine, InnerEmptyCellsStayTrailingOnesGo) {
  EXPECT_EQ(xlsx_row_line({string_cell("a"), {}, string_cell("b"), {}, string_cell("  ")}),
            "a\t\tb");
  EXPECT_EQ(xlsx_row_line({{}, {}}), "");
}

// Declares no part types; the workbook, its sheets, strings and styles are linked through the
// relationship parts below.
constexpr const char* kContentTypes = R"(<?xml version="1.0"?><Types/>)";
constexpr const char* kRootRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";

std::string workbook_rels(int sheets) {
  std::string out =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
      R"(<Relationship Id="rT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="/xl/styles.xml"/>)";
  for (int i = 1; i <= sheets; ++i) {
    out += fmt::format(
        R"(<Relationship Id="rId{0}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet{0}.xml"/>)",
        i);
  }
  return out + "</Relationships>";
}

// Names go into the attribute unescaped, so callers must pass names without markup characters. Ids
// start at 1, which ties names[0] to rId1 and thus to sheet1.xml.
std::string workbook_xml(const std::vector<std::string>& names, bool date1904 = false) {
  std::string out =
      R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
  if (date1904) out += R"(<workbookPr date1904="1"/>)";
  out += "<sheets>";
  for (size_t i = 0; i < names.size(); ++i) {
    out += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)", names[i], i + 1, i + 1);
  }
  return out + "</sheets></workbook>";
}

// Index 0 is "a". Index 1 joins two runs into "bc & d" and also carries a phonetic reading in rPh
// that must not reach the cell text. Index 2 is only spaces, so a cell pointing to it counts as
// blank.
constexpr const char* kSharedStrings =
    R"(<sst><si><t>a</t></si><si><r><t>b</t></r><r><t xml:space="preserve">c &amp; d</t></r>)"
    R"(<rPh><t>ルビ</t></rPh></si><si><t>   </t></si></sst>)";
// Style 0 plain, 1 a built-in date, 2 a custom date, 3 a custom number with a quoted "d".
constexpr const char* kStyles =
    R"(<styleSheet><numFmts><numFmt numFmtId="164" formatCode="yyyy/m/d\ h:mm"/>)"
    R"(<numFmt numFmtId="165" formatCode="0.0&quot;d&quot;"/></numFmts>)"
    R"(<cellStyleXfs><xf numFmtId="14"/></cellStyleXfs>)"
    R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>)";

std::string sheet(std::string_view rows) {
  return fmt::format("<worksheet><sheetData>{}</sheetData></worksheet>", rows);
}

class XlsxToText : public ::testing::Test {
 protected:
  // Relationships follow the number of names, but sheet files follow the number of sheets. Passing
  // fewer sheets than names therefore makes a workbook that lists a sheet whose part does not
  // exist. The file name is fixed, so a second call within a test replaces the first workbook.
  std::filesystem::path workbook(const std::vector<std::string>& names,
                                 const std::vector<std::string>& sheets, bool date1904 = false) {
    zor_test::ZipEntries entries = {
        {"[Content_Types].xml", kContentTypes},
        {"_rels/.rels", kRootRels},
        {"xl/workbook.xml", workbook_xml(names, date1904)},
        {"xl/_rels/workbook.xml.rels", workbook_rels(int(names.size()))},
        {"xl/sharedStrings.xml", kSharedStrings},
        {"xl/styles.xml", kStyles}};
    for (size_t i = 0; i < sheets.size(); ++i) {
      entries.emplace_back(fmt::format("xl/worksheets/sheet{}.xml", i + 1), sheets[i]);
    }
    return zor_test::write_zip(dir_.path() / "book.xlsx", entries);
  }
  zor_test::TempDir dir_;
};

// The used range starts at B2, so no line begins with a tab for column A. C2 is absent and leaves
// two tabs in a row, and the absent row 3 leaves an empty line. Rows 6 and 7 hold only spaces and
// an empty cell, so they vanish from the end. E4 must stay 2.5: the "d" in its format is quoted
// text, not a day. Style numbers must count cellXfs alone, since counting the cellStyleXfs entry
// too would shift every style by one.
TEST_F(XlsxToText, CellTypesStylesAndRange) {
  const auto path = workbook(
      {"表1"},
      {sheet(R"(<row r="2"><c r="B2" t="s"><v>0</v></c><c r="D2" t="s"><v>1</v></c></row>)"
             R"(<row r="4"><c r="B4"><v>12</v></c><c r="C4" s="1"><v>45383</v></c>)"
             R"(<c r="D4" s="2"><v>45383.395833333336</v></c><c r="E4" s="3"><v>2.5</v></c></row>)"
             R"(<row r="5"><c r="B5" t="b"><v>0</v></c><c r="C5" t="e"><v>#N/A</v></c>)"
             R"(<c r="D5" t="inlineStr"><is><t>in</t></is></c><c r="E5" t="str"><v>f</v></c></row>)"
             R"(<row r="6"><c r="B6" t="s"><v>2</v></c></row><row r="7"><c r="C7"/></row>)")});
  auto document = xlsx_to_text(path);
  ASSERT_TRUE(document) << document.error();
  ASSERT_EQ(document->sections.size(), 1u);
  EXPECT_EQ(document->sections[0].label, "表1");
  EXPECT_EQ(document->sections[0].text,
            "a\t\tbc & d\n\n12\t2024-04-01\t2024-04-01 09:30:00\t2.5\nFALSE\t#NA\tin\tf");
  EXPECT_TRUE(document->notes.empty());
}

// The row and cell have no r attribute, so their place follows from their order. Serial 0 with
// date style 1 becomes 1904-01-01 only if the workbook's date1904 flag reaches the cell. The empty
// first sheet adds neither a section nor a note that would fail the read.
TEST_F(XlsxToText, EmptySheetGivesNoSectionAnd1904Dates) {
  const auto path =
      workbook({"空", "日付"}, {sheet(""), sheet(R"(<row><c s="1"><v>0</v></c></row>)")}, true);
  auto document = xlsx_to_text(path);
  ASSERT_TRUE(document) << document.error();
  ASSERT_EQ(document->sections.size(), 1u);
  EXPECT_EQ(document->sections[0].label, "日付");
  EXPECT_EQ(document->sections[0].text, "1904-01-01");
}

// One bad sheet costs only itself: the good one is returned and the bad one is named in a note.
TEST_F(XlsxToText, UnreadableSheetsAreNotedOrFail) {
  const auto some = workbook(
      {"良", "悪"}, {sheet(R"(<row><c t="str"><v>x</v></c></row>)"), "<worksheet><a></b>"});
  auto document = xlsx_to_text(some);
  ASSERT_TRUE(document) << document.error();
  ASSERT_EQ(document->sections.size(), 1u);
  EXPECT_THAT(document->notes, ::testing::ElementsAre("読めなかったシート: 悪"));

  // Two names but one sheet body: the first part is malformed and the second is missing. With no
  // sheet left to return, the call fails and lists both names in workbook order.
  const auto none = workbook({"悪1", "悪2"}, {"<worksheet><a></b>"});
  auto failed = xlsx_to_text(none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "xlsx のシートを読めませんでした: 悪1, 悪2");
}

// The stop is requested before the call, so the result does not depend on timing. Reading the same
// path again without a token shows that the earlier failure came from the stop and not from the
// workbook.
TEST_F(XlsxToText, StopEndsTheReadingWithTheStoppedText) {
  const auto path = workbook({"A"}, {sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")});
  std::stop_source stopped;
  stopped.request_stop();
  auto document = xlsx_to_text(path, stopped.get_token());
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(), kDocumentStopped);
  EXPECT_TRUE(xlsx_to_text(path));
}

// Covers input that is no zip at all and a proper zip that lacks a workbook. Only the prefix is
// compared, because the rest depends on the cause.
TEST_F(XlsxToText, NotAWorkbook) {
  auto failed = xlsx_to_text(dir_.write("x.xlsx", "plain text"));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), ::testing::StartsWith("xlsx として読めません: "));
  auto no_workbook = xlsx_to_text(zor_test::write_zip(dir_.path() / "y.xlsx", {{"a.txt", "a"}}));
  ASSERT_FALSE(no_workbook);
  EXPECT_THAT(no_workbook.error(), ::testing::StartsWith("xlsx として読めません: "));
}

// Cells at A1 and XFD1048576 must not make a dense grid of every cell between them.
TEST_F(XlsxToText, FarApartCellsAreCutAtTheCaps) {
  // XFD is column 16384, so a dense grid up to row 1048576 would have 16384 * 1048576 cells, about
  // 17 billion.
  const auto path = workbook(
      {"広"},
      {sheet(R"(<row r="1"><c r="A1" t="str"><v>a</v></c><c r="XFD1" t="str"><v>z</v></c></row>)"
             R"(<row r="1048576"><c r="XFD1048576" t="str"><v>end</v></c></row>)")});
  auto document = xlsx_to_text(path);
  ASSERT_TRUE(document) << document.error();
  ASSERT_EQ(document->sections.size(), 1u);
  // The cells z and end lie beyond the caps and are lost, and the blanks left behind them are
  // trimmed, so only "a" remains. The note has to name the sheet so that the reader learns of the
  // cut.
  EXPECT_EQ(document->sections[0].text, "a");
  ASSERT_EQ(document->notes.size(), 1u);
  EXPECT_THAT(document->notes[0], ::testing::HasSubstr("広"));
}

}  // namespace xlsx_test
}  // namespace zor_core::tools
