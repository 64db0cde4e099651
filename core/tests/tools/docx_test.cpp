/*
 * Tests the docx tools from the package layer up to the calls that take JSON arguments. Package
 * tests load or open a document, change its tree and save it, or rewrite a zip directly, and then
 * compare entries. The find, edit and create tests go through docx_find_run, docx_edit_run and
 * docx_create_run with a path policy limited to the test's temporary directory. Results are
 * compared as exact text, with paragraph numbers from find being the ones that edit accepts.
 * Written files are read back with unzip, with the project's own reader and with LibreOffice, so
 * both programs must be installed.
 */
#include "tools/docx.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/office_tools.h"
#include "support/temp_dir.h"
#include "tools/documents/office.h"
#include "tools/documents/zip_memory.h"
#include "tools/docx_builder.h"
#include "tools/docx_package.h"
#include "tools/docx_targets.h"

namespace zor_core::tools {
namespace docx_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

// Large enough that ordinary results are shown whole; tests of cutting pass a smaller budget.
constexpr size_t kBudget = 20000;

// The constructor's defaults let a test write {name, bytes} for a compressed entry without a
// comment, and add a third value of true to store it uncompressed.
struct ZipEntry {
  ZipEntry(std::string n, std::string b, bool s = false, std::string c = {})
      : name(std::move(n)), bytes(std::move(b)), stored(s), comment(std::move(c)) {}
  std::string name;
  std::string bytes;
  bool stored;
  std::string comment;
};

std::string make_zip(const std::vector<ZipEntry>& entries) {
  auto zip = MemoryZip::open({}, ZIP_CREATE | ZIP_TRUNCATE);
  EXPECT_TRUE(zip.has_value());
  for (const ZipEntry& e : entries) {
    // The last argument keeps ownership with the caller, so entries has to live until finish() has
    // produced the archive.
    zip_source_t* source = zip_source_buffer(zip->archive(), e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t i = zip_file_add(zip->archive(), e.name.c_str(), source, 0);
    EXPECT_GE(i, 0);
    const auto index = static_cast<zip_uint64_t>(i);
    zip_set_file_compression(zip->archive(), index, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    // MS-DOS packed time and date. The time is 13 << 11 for the hour and 37 << 5 for the minute,
    // so 13:37:00. The date counts years from 1980, so 44, 5 and 17 give 2024-05-17. A fixed stamp
    // keeps archives independent of the clock.
    zip_file_set_dostime(zip->archive(), index, (13 << 11) | (37 << 5), (44 << 9) | (5 << 5) | 17,
                         0);
    if (!e.comment.empty()) {
      zip_file_set_comment(zip->archive(), index, e.comment.data(),
                           static_cast<zip_uint16_t>(e.comment.size()), 0);
    }
  }
  auto bytes = zip->finish();
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes->bytes;
}

// The body goes in as raw XML and is always followed by w:sectPr. Tests of appended blocks rely on
// that element being the last child of w:body.
std::string document_xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w:body>" +
         body + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
}

// The text is not escaped, so callers write references themselves, as in "last &amp; final".
std::string p(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// Makes a minimal package with a main part and one extra entry. The image entry is stored
// uncompressed with a comment, and its bytes include NULs. Its length of 16 is given explicitly,
// because a plain C string would end at the first NUL after 8 bytes.
std::string docx_with_body(const std::string& body) {
  return make_zip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
       "content-types\"><Default Extension=\"rels\" ContentType=\"application/"
       "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document."
       "main+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
       "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
       "officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
       "</Relationships>"},
      {"word/document.xml", document_xml(body)},
      {"word/media/image1.bin", std::string("\x89PNG\r\n\x1a\n\0\0binary", 16), true,
       "entry comment"},
  });
}

// unzip -p prints just the entry's content. Reading through an outside program keeps the check
// independent of the code under test.
std::string unzip_entry(const fs::path& docx, const std::string& entry) {
  auto run = zor_test::run_unzip({"-p", docx.string(), entry});
  EXPECT_TRUE(run.ok) << run.output;
  return run.output;
}

// unzip -v lines by entry name: length, method, size, ratio, date, time, CRC.
std::map<std::string, std::string> unzip_listing(const fs::path& docx) {
  auto run = zor_test::run_unzip({"-v", docx.string()});
  EXPECT_TRUE(run.ok) << run.output;
  std::map<std::string, std::string> out;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Entry lines have eight words and start with the length. That filters out the header, the
    // rulers and the totals line, and it means entry names used here must not contain spaces.
    if (w.size() == 8 && std::isdigit(static_cast<unsigned char>(w[0][0])) && w[7] != "files") {
      // Keeps the whole line, so comparing two listings also compares method, sizes, time stamp
      // and CRC.
      out[w[7]] = line;
    }
  }
  return out;
}

// Compressed bytes of every entry, read without inflating.
std::map<std::string, std::string> raw_entries(const std::string& zip_bytes) {
  std::map<std::string, std::string> out;
  auto zip = MemoryZip::open(zip_bytes, ZIP_RDONLY);
  EXPECT_TRUE(zip.has_value());
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip->archive(), 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // With this flag libzip hands out the data as it lies in the archive, so equal bytes mean that
    // an entry was copied and not inflated and compressed again.
    zip_file_t* file = zip_fopen_index(zip->archive(), index, ZIP_FL_COMPRESSED);
    std::string bytes;
    char buffer[4096];
    // zip_fread returns 0 at the end and -1 on error; both end the loop.
    for (zip_int64_t n; (n = zip_fread(file, buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<size_t>(n));
    }
    zip_fclose(file);
    out[zip_get_name(zip->archive(), index, 0)] = bytes;
  }
  return out;
}

// Gives each test its own directory and a policy that has it as the work root. dir_ must be
// declared before policy_, since members are initialised in that order and the policy is built
// from the directory's path.
class DocxTest : public ::testing::Test {
 protected:
  DocxTest() : policy_(path_policy_new({dir_.path()})) {}

  fs::path write_docx(const std::string& name, const std::string& body) {
    return dir_.write(name, docx_with_body(body));
  }
  // Sends the request as the JSON text the tool receives. Without out the key is left out
  // altogether, and the tool then writes next to the input under the name with "_edited" added.
  ToolResult<std::string> edit(const fs::path& path, const Json& ops,
                               std::optional<fs::path> out = std::nullopt,
                               size_t budget = kBudget) {
    Json args = {{"path", path.string()}, {"ops", ops}};
    if (out) args["out_path"] = out->string();
    return docx_edit_run(policy_, budget, args.dump());
  }
  // Leaving text out omits text_contains, which is not the same as an empty or blank filter:
  // without it blank paragraphs are not listed.
  ToolResult<std::string> find(const fs::path& path, std::optional<std::string> text = {},
                               size_t budget = kBudget) {
    Json args = {{"path", path.string()}};
    if (text) args["text_contains"] = *text;
    return docx_find_run(policy_, budget, args.dump());
  }
  static Json op(Json target, Json action) { return {{"target", target}, {"action", action}}; }

  zor_test::TempDir dir_;
  PathPolicy policy_;
};

// Returns an empty string when the call succeeded, because error() must not be read on a result
// that holds a value. The expectation has already failed by then and has printed that value.
std::string error_of(const ToolResult<std::string>& result) {
  EXPECT_FALSE(result.has_value()) << *result;
  return result ? std::string() : result.error().display();
}

// ---- package --------------------------------------------------------------------------------

TEST_F(DocxTest, UneditedSaveKeepsEveryOtherEntryByteForByte) {
  // A document from LibreOffice brings several parts besides the main one, which a small hand-made
  // package would not show.
  const auto html = dir_.write("real.html", "<p>first</p><p><b>second</b> text</p><p>third</p>");
  const auto converted = zor_test::libreoffice_convert(html, "docx:MS Word 2007 XML", dir_.path());
  ASSERT_TRUE(converted.ok) << converted.output;
  const fs::path input = converted.output;
  const fs::path output = dir_.path() / "copy.docx";

  auto package = open_docx(input);
  ASSERT_TRUE(package.has_value()) << package.error();
  ASSERT_TRUE(save_docx(*package, output).has_value());

  auto before = unzip_listing(input), after = unzip_listing(output);
  ASSERT_EQ(before.size(), after.size());
  ASSERT_GT(before.size(), 3u);
  for (const auto& [name, line] : before) {
    // The main part is written anew even without an edit, so its time stamp and compressed bytes
    // may differ. Its content is compared separately below.
    if (name == "word/document.xml") continue;
    EXPECT_EQ(after[name], line) << name;
  }
  // The rewritten part gets the earliest date a zip can hold instead of the current time, so
  // saving does not depend on the clock.
  EXPECT_THAT(after["word/document.xml"], HasSubstr("1980-01-01 00:00"));
  EXPECT_THAT(after["word/document.xml"], HasSubstr("Defl:"));
  EXPECT_EQ(unzip_entry(output, "word/document.xml"), unzip_entry(input, "word/document.xml"));
  // The listing shows equal sizes and CRCs; comparing the compressed bytes also proves that the
  // other entries were not compressed again.
  auto raw_before = raw_entries(zor_test::read_file_bytes(input));
  auto raw_after = raw_entries(zor_test::read_file_bytes(output));
  for (const auto& [name, bytes] : raw_before) {
    if (name != "word/document.xml") {
      EXPECT_EQ(raw_after[name], bytes) << name;
    }
  }
}

// Editors place the main part anywhere in the package; the rewrite must not care (the last
// place once made libzip free the caller's buffer).
TEST_F(DocxTest, EditWorksWhereverTheMainPartStandsInThePackage) {
  // The media entry is stored uncompressed so that its bytes lie in the archive as they are. It is
  // read back after each edit to show that moving the main part did not disturb its neighbour.
  const ZipEntry types{"[Content_Types].xml", "<Types/>"};
  const ZipEntry media{"word/media/image1.bin", std::string(4096, 'm'), true};
  const ZipEntry main_part{"word/document.xml", document_xml(p("old") + p("keep"))};
  const std::vector<std::pair<std::string, std::vector<ZipEntry>>> packages = {
      {"first", {main_part, types, media}},
      {"middle", {types, main_part, media}},
      {"last", {types, media, main_part}},
      {"stored last", {types, media, {main_part.name, main_part.bytes, true}}},
  };
  // Each label names both files, so the four packages do not overwrite each other. An explicit
  // output path keeps the input apart from the result.
  for (const auto& [label, entries] : packages) {
    const fs::path path = dir_.write(label + ".docx", make_zip(entries));
    const fs::path out = dir_.path() / (label + "_out.docx");
    auto result = edit(path, Json::array({op({{"index", 1}}, {{"set_text", "new"}})}), out);
    ASSERT_TRUE(result.has_value()) << label << ": " << result.error().display();
    EXPECT_EQ(*find(out),
              "2 件（全 2 段落）。番号は docx_edit の index にそのまま使えます。\n"
              "1: new\n2: keep")
        << label;
    EXPECT_EQ(unzip_entry(out, "word/media/image1.bin"), media.bytes) << label;
  }
}

// Rewrites the archive in memory without the edit tool. The new main part has to keep the old
// entry's method, here stored, and the comment on the other entry must survive. unzip -Z -v is the
// listing that prints entry comments.
TEST_F(DocxTest, StoredMainPartStaysStoredAndCommentsOfOtherEntriesStay) {
  const std::string zip = make_zip({{"word/document.xml", document_xml(p("x")), true},
                                    {"other.xml", "<o/>", false, "kept comment"}});
  auto rewritten = docx_rewrite_zip(zip, "word/document.xml", document_xml(p("y")));
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
  const auto out = dir_.write("stored.docx", rewritten->bytes);
  EXPECT_THAT(unzip_listing(out)["word/document.xml"], HasSubstr("Stored"));
  EXPECT_EQ(unzip_entry(out, "word/document.xml"), document_xml(p("y")));
  auto listing = zor_test::run_unzip({"-Z", "-v", out.string()});
  EXPECT_THAT(listing.output, HasSubstr("kept comment"));
}

// Each stage has its own message: opening the zip, finding the main part, decoding UTF-8 and
// parsing the XML. Byte offsets count within the part, so the bad byte after <a> is at 3 and the
// wrong end tag in <a><b></a> is at 6.
TEST_F(DocxTest, LoadErrorsNameTheirCause) {
  EXPECT_THAT(load_docx_package("not a zip").error(), HasSubstr("docx（zip）として開けません: "));
  EXPECT_THAT(load_docx_package(make_zip({{"a.xml", "<a/>"}})).error(),
              HasSubstr("word/document.xml が見つかりません: "));
  EXPECT_EQ(load_docx_package(make_zip({{"word/document.xml", "<a>\xFF</a>"}})).error(),
            "word/document.xml を読めません: invalid UTF-8 at byte 3");
  EXPECT_EQ(load_docx_package(make_zip({{"word/document.xml", "<a><b></a>"}})).error(),
            "XML を解釈できません: end tag `a` at byte 6 does not match start tag `b`");
  EXPECT_THAT(open_docx(dir_.path() / "missing.docx").error(),
              HasSubstr("missing.docx を読めません: No such file or directory"));
}

TEST_F(DocxTest, MainPartExpandingPastTheCapIsRefused) {
  // One byte over the limit. Spaces compress so well that the archive stays below 1 MiB, so a
  // check of the archive's size would let it through; the limit has to apply to the expanded part.
  const std::string huge(kMaxDocxPartBytes + 1, ' ');
  const std::string zip = make_zip({{"word/document.xml", huge}});
  EXPECT_LT(zip.size(), 1u << 20);
  EXPECT_EQ(load_docx_package(zip).error(), "word/document.xml が大きすぎます（上限 128 MiB）");
}

// The new paragraph keeps w:pPr and the properties of the first run only. In the first paragraph
// that run has none, so the bold of the second run must not spread to the new text. In the second
// the italics stay and the hyperlink goes.
TEST_F(DocxTest, SetParagraphTextKeepsParagraphAndFirstRunProperties) {
  auto package = load_docx_package(docx_with_body(
      "<w:p w14:paraId=\"1\"><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>a</w:t></w:r>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>b</w:t></w:r></w:p>"
      "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>c</w:t></w:r><w:hyperlink><w:r><w:t>d</w:t></w:r>"
      "</w:hyperlink></w:p>"));
  ASSERT_TRUE(package.has_value()) << package.error();
  const auto paragraphs = docx_paragraphs(*package);
  // Markup characters must be escaped and the control character \x01 dropped, since XML 1.0 does
  // not allow it. Tab and line feed are allowed and stay as plain characters inside w:t.
  ASSERT_TRUE(set_paragraph_text(*package, paragraphs[0], "<new> & 'q' \"d\"\x01").has_value());
  ASSERT_TRUE(set_paragraph_text(*package, paragraphs[1], "tab\tline\nend").has_value());
  EXPECT_EQ(*package->tree.nodes[paragraphs[0]].replacement,
            "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">"
            "&lt;new&gt; &amp; &apos;q&apos; &quot;d&quot;</w:t></w:r></w:p>");
  EXPECT_EQ(*package->tree.nodes[paragraphs[1]].replacement,
            "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">tab\tline\nend</w:t>"
            "</w:r></w:p>");
  // A w:body would lose its whole content if it were replaced by one paragraph, so anything other
  // than w:p is refused, with the element named. The next check uses the w:pPr inside the
  // paragraph, which is its first child.
  EXPECT_EQ(set_paragraph_text(*package, *xml_tree::find_element(package->tree, 0, "w:body"), "x")
                .error(),
            "本文を差し替えられるのは w:p（段落）だけです（w:body が指定されました）");
  EXPECT_EQ(
      set_paragraph_text(*package, package->tree.nodes[paragraphs[0]].children[0], "x").error(),
      "本文を差し替えられるのは w:p（段落）だけです（w:pPr が指定されました）");
}

// Each block must go directly before w:sectPr, which has to stay last in the body. Going before
// the same element each time also keeps the order of the calls, here A, table, B.
TEST_F(DocxTest, BlocksGoBeforeSectionPropertiesInOrder) {
  auto package = load_docx_package(docx_with_body(p("only")));
  ASSERT_TRUE(package.has_value());
  BuilderParagraph first, second;
  first.text = "A";
  second.text = "B";
  ASSERT_TRUE(append_block_to_body(*package, first).has_value());
  // The rows have two cells and one cell; rows of unequal length are accepted.
  ASSERT_TRUE(append_block_to_body(*package, BuilderTable{{{"c1", "c2"}, {"c3"}}}).has_value());
  ASSERT_TRUE(append_block_to_body(*package, second).has_value());
  std::string out;
  xml_tree::write_node(package->tree, 0, out);
  const size_t a = out.find(">A<"), table = out.find("<w:tbl>"), b = out.find(">B<"),
               sect = out.find("<w:sectPr>");
  EXPECT_LT(out.find(">only<"), a);
  EXPECT_LT(a, table);
  EXPECT_LT(table, b);
  EXPECT_LT(b, sect);
}

// A self-closing <w:body/> has no inside to insert into, so the first append must turn it into a
// start and an end tag. The second append must add to that result; starting again from the source
// would lose block A.
TEST_F(DocxTest, BlocksAppendedToAnEmptyBodyAllStay) {
  auto package =
      load_docx_package(make_zip({{"word/document.xml", "<w:document><w:body/></w:document>"}}));
  ASSERT_TRUE(package.has_value());
  BuilderParagraph first, second;
  first.text = "A";
  second.text = "B";
  ASSERT_TRUE(append_block_to_body(*package, first).has_value());
  ASSERT_TRUE(append_block_to_body(*package, second).has_value());
  std::string out;
  xml_tree::write_node(package->tree, 0, out);
  EXPECT_EQ(out,
            "<w:document><w:body>" + first.render() + second.render() + "</w:body></w:document>");
  auto no_body = load_docx_package(make_zip({{"word/document.xml", "<w:document/>"}}));
  EXPECT_EQ(append_block_to_body(*no_body, first).error(), "w:body が見つかりません");
}

// Attributes w14:paraId and w14:textId go whichever quotes they use, while w:rsidR stays. On w:ind
// only the sides equal to 0 are dropped, so w:right="10" and w:firstLine remain. The line feed,
// the indent and the &amp; reference come through unchanged.
TEST(DocxNormalise, DropsParagraphIdsAndZeroIndentSides) {
  auto out = normalise_generated_xml(
      "<w:p w14:paraId=\"12AB\" w14:textId='77' w:rsidR=\"00\"><w:pPr>\n  <w:ind w:left=\"0\" "
      "w:right=\"10\" w:firstLine=\"420\" w:start='0'/></w:pPr><w:r><w:t>&amp;x</w:t></w:r></w:p>");
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->xml,
            "<w:p w:rsidR=\"00\"><w:pPr>\n  <w:ind w:right=\"10\" w:firstLine=\"420\"/></w:pPr>"
            "<w:r><w:t>&amp;x</w:t></w:r></w:p>");
  EXPECT_EQ(normalise_generated_xml("<a b></a>").error(),
            "属性を読めません: attribute `b` has no value");
  EXPECT_THAT(normalise_generated_xml("<a></b>").error(),
              HasSubstr("生成した XML を解釈できません: "));
}

TEST_F(DocxTest, FailedSaveLeavesTheTargetAndNoTemporaryFile) {
  auto package = load_docx_package(docx_with_body(p("x")));
  ASSERT_TRUE(package.has_value());
  // A directory at the target path makes the write fail.
  const fs::path folder = dir_.path() / "folder.docx";
  fs::create_directory(folder);
  EXPECT_THAT(save_docx(*package, folder).error(), HasSubstr("folder.docx へ書けません: "));
  EXPECT_TRUE(fs::is_directory(folder));
  // The package was loaded from memory, so the folder is the only thing in the directory. A count
  // of 1 shows that no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  // Replacing a file must keep its permission bits. 0640 is set explicitly because the mode of a
  // new file would depend on the umask.
  const fs::path existing = dir_.write("existing.docx", "old");
  ::chmod(existing.c_str(), 0640);
  ASSERT_TRUE(save_docx(*package, existing).has_value());
  struct stat st;
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(unzip_entry(existing, "word/document.xml"), document_xml(p("x")));
}

// ---- docx_find ------------------------------------------------------------------------------

TEST_F(DocxTest, FindListsNonBlankParagraphsWithDocumentNumbers) {
  // Seven paragraphs, numbered in document order through the table cells. Number 4 is an
  // ideographic space, 5 is empty and 6 is two plain spaces. They are not listed but they still
  // count, so the last one is 7 and its number stays valid for docx_edit.
  const auto path =
      write_docx("f.docx", p("one") + "<w:tbl><w:tr><w:tc>" + p("cell a") + "</w:tc><w:tc>" +
                               p("cell b") + "</w:tc></w:tr></w:tbl>" + p("\xE3\x80\x80") +
                               "<w:p/>" + p("  ") + p("last &amp; final"));
  EXPECT_EQ(*find(path),
            "4 件（全 7 段落）。番号は docx_edit の index にそのまま使えます。\n"
            "1: one\n2: cell a\n3: cell b\n7: last & final");
  // A filter turns off the skipping of blanks and matches the text literally. Paragraph 6
  // therefore appears with an empty preview, while the ideographic space in 4 is not a plain space
  // and does not match.
  EXPECT_EQ(*find(path, " "),
            "4 件（全 7 段落）。番号は docx_edit の index にそのまま使えます。\n"
            "2: cell a\n3: cell b\n6: \n7: last & final");
  EXPECT_EQ(*find(path, "missing"),
            "該当なし（全 7 段落）。text_contains の文言を見直してください。");
}

TEST_F(DocxTest, FindShowsWhatFitsTheBudgetAndAtLeastOneLine) {
  // At 8 per line, a budget of 16 shows two lines and 24 shows all three without a notice, so
  // reaching the budget exactly still fits. A budget of 3 holds no line, yet one is shown so that
  // the answer is not empty.
  const auto path = write_docx("b.docx", p("aaaa") + p("bbbb") + p("cccc"));
  // Each line costs 1 digit + 4 characters + 3.
  EXPECT_EQ(*find(path, std::nullopt, 16),
            "3 件（全 3 段落）。番号は docx_edit の index にそのまま使えます。\n\n"
            "**先頭 2 件だけ表示しています。** text_contains で絞ってください。\n1: aaaa\n2: bbbb");
  EXPECT_EQ(*find(path, std::nullopt, 3),
            "3 件（全 3 段落）。番号は docx_edit の index にそのまま使えます。\n\n"
            "**先頭 1 件だけ表示しています。** text_contains で絞ってください。\n1: aaaa");
  EXPECT_THAT(*find(path, std::nullopt, 24), Not(HasSubstr("先頭")));
}

// A missing path key is an error in the arguments and has its own kind. A file that does not exist
// and a relative path are refused by the path check, with that check's wording.
TEST_F(DocxTest, FindWithoutParagraphsAndWithBadArguments) {
  const auto path = write_docx("empty.docx", "");
  EXPECT_EQ(*find(path), "該当なし（全 0 段落）。text_contains の文言を見直してください。");
  EXPECT_EQ(docx_find_run(policy_, kBudget, "{}").error().kind, ToolError::Kind::kToolArgs);
  EXPECT_EQ(error_of(find(dir_.path() / "none.docx")),
            std::string(refusal_text(PathRefusal::kNotFound)));
  EXPECT_EQ(error_of(docx_find_run(policy_, kBudget, R"({"path":"relative.docx"})")),
            std::string(refusal_text(PathRefusal::kNotAbsolute)));
}

// ---- docx_edit ------------------------------------------------------------------------------

struct TargetCase {
  std::string name;
  Json target;
  std::string want;  // the error, or "ok: " and the text of the paragraph it hits
};
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

// Takes the helpers and directory from DocxTest and adds only the parameter interface.
// TestWithParam could not be used, as it would bring in a second Test base.
class DocxTargets : public DocxTest, public ::testing::WithParamInterface<TargetCase> {};

// Runs each target against the same five paragraphs. The third is ABC in full-width letters, the
// fourth splits one sentence over two runs, and the fifth has a tab element between two texts.
TEST_P(DocxTargets, ResolveAgainstTheDocumentAsRead) {
  const auto path = write_docx(
      "t.docx", p("abc first") + p("ABC second") + p("\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3") +
                    "<w:p><w:r><w:t>本件土地の</w:t></w:r><w:r><w:rPr><w:b/></w:rPr>"
                    "<w:t>売買代金は</w:t></w:r></w:p>" +
                    "<w:p><w:r><w:t>left</w:t><w:tab/><w:t>right</w:t></w:r></w:p>");
  // The input's time stamp is compared at the end, for success and failure alike, to show that the
  // tool writes only to the _edited file.
  const auto mtime = fs::last_write_time(path);
  auto result = edit(path, Json::array({op(GetParam().target, {{"set_text", "X"}})}));
  const auto output = dir_.path() / "t_edited.docx";
  const std::string& want = GetParam().want;
  if (want.starts_with("ok: ")) {
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // The first four characters are the "ok: " marker; the rest is the text of the paragraph that
    // was hit. The report quotes the old text, which shows which paragraph the target resolved to.
    EXPECT_EQ(*result, output.string() + " に書き出しました（1 件）。\n- 差し替え: 「" +
                           want.substr(4) + "」→「X」");
  } else {
    EXPECT_EQ(error_of(result), want);
    // An unresolved target must stop the edit before anything is written.
    EXPECT_FALSE(fs::exists(output));
  }
  EXPECT_EQ(fs::last_write_time(path), mtime);
}

// Text is matched by exact characters within one paragraph. "ABC" hits only the second, so neither
// case nor full-width letters are folded. Runs are joined without a separator and a tab element
// adds nothing, so "leftright" matches and "left right" does not. Several hits are an error that
// lists the candidates, and the empty string hits all five.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocxTargets,
    ::testing::Values(
        TargetCase{"LastIndex", {{"index", 5}}, "ok: leftright"},
        TargetCase{
            "IndexPastTheEnd", {{"index", 6}}, "段落 6 がありません（全 5 段落。番号は 1 始まり）"},
        TargetCase{
            "IndexZero", {{"index", 0}}, "段落 0 がありません（全 5 段落。番号は 1 始まり）"},
        TargetCase{"CaseMatters", {{"text_contains", "ABC"}}, "ok: ABC second"},
        TargetCase{"RunsJoin", {{"text_contains", "土地の売買"}}, "ok: 本件土地の売買代金は"},
        TargetCase{"TabAddsNothing", {{"text_contains", "leftright"}}, "ok: leftright"},
        TargetCase{"SpaceForTabMisses",
                   {{"text_contains", "left right"}},
                   "「left right」を含む段落がありません"},
        TargetCase{"AcrossParagraphsMisses",
                   {{"text_contains", "firstABC"}},
                   "「firstABC」を含む段落がありません"},
        TargetCase{"Ambiguous",
                   {{"text_contains", "s"}},
                   "「s」を含む段落が 2 件あります。index で 1 つに絞ってください: "
                   "1: abc first / 2: ABC second"},
        TargetCase{"EmptyTextMatchesAll",
                   {{"text_contains", ""}},
                   "「」を含む段落が 5 件あります。index で 1 つに絞ってください: 1: abc first / "
                   "2: ABC second / 3: ＡＢＣ / 4: 本件土地の売買代金は / 5: leftright"}),
    [](const auto& info) { return info.param.name; });

// With a budget of 40 only two of the 50 candidates are listed, and the tail counts the other 48.
// The error thus stays short however many paragraphs match.
TEST_F(DocxTest, AmbiguousCandidatesAreCutToTheBudget) {
  std::string body;
  for (int i = 0; i < 50; ++i) body += p("same text " + std::to_string(i));
  const auto path = write_docx("many.docx", body);
  const std::string error =
      error_of(edit(path, Json::array({op({{"text_contains", "same"}}, "remove")}), {}, 40));
  EXPECT_EQ(error,
            "「same」を含む段落が 50 件あります。index で 1 つに絞ってください: "
            "1: same text 0 / 2: same text 1 / …ほか 48 件（docx_find で一覧できます）");
}

// Each index means the document as it was read: the insertion after 3 does not shift 4, and
// removing 1 does not shift 5. The two operations on 5 combine because the replacement comes first
// and the insertion then adds to it. Five paragraphs minus one removed plus two inserted give 6.
TEST_F(DocxTest, EditAppliesAllOperationsAgainstTheNumbersAsRead) {
  const auto path = write_docx("契約書.docx", p("p1") + p("p2") + p("p3") + p("p4") + p("p5"));
  auto result = edit(
      path, Json::array({op({{"index", 3}}, {{"insert_after", "new\x02 <&>"}}),
                         op({{"index", 4}}, {{"set_text", "four"}}), op({{"index", 1}}, "remove"),
                         op({{"index", 5}}, {{"set_text", "five"}}),
                         op({{"index", 5}}, {{"insert_after", "after five"}})}));
  const auto output = dir_.path() / "契約書_edited.docx";
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // The report follows the order of the operations and quotes the original text, so the last line
  // still says p5 although it had been replaced. It also shows \x02 as given, while the document
  // has it dropped.
  EXPECT_EQ(*result, output.string() +
                         " に書き出しました（5 件）。\n"
                         "- 追加: 「p3」の直後に「new\x02 <&>」\n"
                         "- 差し替え: 「p4」→「four」\n"
                         "- 削除: 「p1」\n"
                         "- 差し替え: 「p5」→「five」\n"
                         "- 追加: 「p5」の直後に「after five」");
  EXPECT_EQ(*find(output),
            "6 件（全 6 段落）。番号は docx_edit の index にそのまま使えます。\n"
            "1: p2\n2: p3\n3: new <&>\n4: four\n5: five\n6: after five");
  const std::string xml = unzip_entry(output, "word/document.xml");
  EXPECT_THAT(xml, HasSubstr("new &lt;&amp;&gt;"));
  EXPECT_THAT(unzip_entry(path, "word/document.xml"), HasSubstr("p1"));  // input untouched
}

// Paragraph 3 lies inside paragraph 2, within a text box. The first request inserts after
// paragraph 1 and then sets its text, which would discard the insertion, even though the two
// targets are written differently. The second edits the inner paragraph and its container, where
// one edit would swallow the other.
TEST_F(DocxTest, EditRefusesOperationsThatWouldLoseAnEdit) {
  const auto path =
      write_docx("c.docx", p("one") + "<w:p><w:r><w:t>anchor</w:t></w:r><w:r><w:txbxContent>" +
                               p("boxed") + "</w:txbxContent></w:r></w:p>");
  EXPECT_EQ(
      error_of(edit(path, Json::array({op({{"index", 1}}, {{"insert_after", "x"}}),
                                       op({{"text_contains", "one"}}, {{"set_text", "y"}})}))),
      "ops の 1 番目と 2 番目が同じ段落 1 に当たり、1 番目の編集が 2 番目で上書きされて"
      "失われます。別々の docx_edit 呼び出しに分けてください");
  EXPECT_EQ(error_of(edit(path, Json::array({op({{"index", 3}}, {{"set_text", "inner"}}),
                                             op({{"index", 2}}, {{"insert_after", "z"}})}))),
            "ops の 1 番目の段落 3 は 2 番目の段落 2 の中にあり、片方の編集が失われます。"
            "別々の docx_edit 呼び出しに分けてください");
  // Both requests were refused as a whole, so neither left a partly edited file.
  EXPECT_FALSE(fs::exists(dir_.path() / "c_edited.docx"));
  // An insertion after a replaced paragraph keeps both.
  EXPECT_TRUE(edit(path, Json::array({op({{"index", 1}}, {{"set_text", "uno"}}),
                                      op({{"index", 1}}, {{"insert_after", "dos"}})}))
                  .has_value());
  // The same two actions in the other order are accepted, because inserting after an already
  // replaced paragraph loses nothing.
  EXPECT_THAT(*find(dir_.path() / "c_edited.docx"), HasSubstr("1: uno\n2: dos"));
}

// Naming the input as out_path is what permits overwriting it. The output path is checked against
// the work root just like the input, so a target outside it is refused.
TEST_F(DocxTest, EditWritesOverTheInputOnlyWhenAskedAndChecksItsArguments) {
  const auto path = write_docx("self.docx", p("old"));
  ASSERT_TRUE(
      edit(path, Json::array({op({{"index", 1}}, {{"set_text", "new"}})}), path).has_value());
  EXPECT_THAT(unzip_entry(path, "word/document.xml"), HasSubstr(">new<"));
  EXPECT_EQ(error_of(edit(path, Json::array())), "ops が空です");
  EXPECT_EQ(error_of(edit(path, Json::array({op({{"index", 1}}, "remove")}), "/etc/out.docx")),
            std::string(refusal_text(PathRefusal::kOutsideWorkRoot)));
  // A target must use either index or text_contains. Giving both fails while the arguments are
  // read, before the path "x" matters.
  EXPECT_EQ(
      docx_edit_run(
          policy_, kBudget,
          R"({"path":"x","ops":[{"target":{"index":1,"text_contains":"a"},"action":"remove"}]})")
          .error()
          .kind,
      ToolError::Kind::kToolArgs);
}

// ---- docx_create ----------------------------------------------------------------------------

TEST_F(DocxTest, CreateWritesBlocksLibreOfficeOpensAndWeReadBack) {
  const auto path = dir_.path() / "報告書.docx";
  // One block for each feature to be found in the XML. Size 10.3 gives 20.6 half-points, cut to
  // 20. The indent of one character has no size beside it and uses the default of 10.5 points,
  // which is 210 twips. The \x01 must not reach the file.
  Json body = Json::array(
      {{{"paragraph", {{"text", "第1章"}, {"align", "center"}, {"bold", true}, {"size_pt", 10.3}}}},
       {{"paragraph", {{"text", "本文\x01です"}, {"first_line_indent", 1}, {"font", "游明朝"}}}},
       {{"paragraph", {{"text", "署名"}, {"align", "distribute"}}}},
       {{"table", {{"rows", Json::array({Json::array({"a", "b"}), Json::array({"c"})})}}}}});
  Json args = {{"path", path.string()}, {"body", body}, {"page_number", true}};
  auto created = docx_create_run(policy_, args.dump());
  ASSERT_TRUE(created.has_value()) << created.error().display();
  EXPECT_EQ(*created, path.string() + " を作成しました（4 ブロック）。");

  const std::string xml = unzip_entry(path, "word/document.xml");
  EXPECT_THAT(xml, HasSubstr("<w:jc w:val=\"center\"/>"));
  EXPECT_THAT(xml, HasSubstr("<w:b/><w:bCs/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/>"));
  EXPECT_THAT(xml, HasSubstr("<w:ind w:firstLine=\"210\"/>"));
  EXPECT_THAT(xml, HasSubstr("<w:rFonts w:ascii=\"游明朝\" w:eastAsia=\"游明朝\"/>"));
  EXPECT_THAT(xml, HasSubstr("<w:jc w:val=\"distribute\"/>"));
  EXPECT_THAT(xml, HasSubstr("<w:footerReference w:type=\"default\""));
  EXPECT_THAT(unzip_entry(path, "word/footer1.xml"), HasSubstr(" PAGE "));

  // Three paragraphs and three cells make 6. The short second row adds no filler paragraph, and
  // the cells continue the numbering.
  EXPECT_EQ(*find(path),
            "6 件（全 6 段落）。番号は docx_edit の index にそのまま使えます。\n"
            "1: 第1章\n2: 本文です\n3: 署名\n4: a\n5: b\n6: c");

  // The project's document reader sees the text that was written.
  auto extracted = extract_office_text(DocumentKind::kDocx, path);
  ASSERT_TRUE(extracted.has_value()) << extracted.error();
  std::string all;
  for (const auto& section : extracted->sections) all += section.text + "\n";
  for (const char* piece : {"第1章", "本文です", "署名", "a", "b", "c"}) {
    EXPECT_THAT(all, HasSubstr(piece));
  }
  EXPECT_THAT(all, Not(HasSubstr("\x01")));

  // Conversion shows that LibreOffice accepts the package. The PDF is checked only by size, and
  // the text export shows that the content arrived.
  const auto pdf = zor_test::libreoffice_convert(path, "pdf", dir_.path());
  ASSERT_TRUE(pdf.ok) << pdf.output;
  EXPECT_GT(fs::file_size(pdf.output), 1000u);
  const auto text = zor_test::libreoffice_convert(path, "txt:Text", dir_.path());
  ASSERT_TRUE(text.ok) << text.output;
  const std::string plain = zor_test::read_file_bytes(text.output);
  EXPECT_THAT(plain, HasSubstr("第1章"));
  EXPECT_THAT(plain, HasSubstr("本文です"));
}

// Creating must not replace anything, whether the path is a file or a directory. The file's
// content is compared afterwards, and the refused empty body must not leave a file either.
TEST_F(DocxTest, CreateRefusesExistingPathsAndEmptyBodies) {
  const std::string body = R"([{"paragraph":{"text":"x"}}])";
  const auto existing = dir_.write("there.docx", "keep");
  fs::create_directory(dir_.path() / "folder");
  for (const fs::path& path : {existing, dir_.path() / "folder"}) {
    // The path is put into the JSON by hand, which works as long as it has no quotes or
    // backslashes.
    EXPECT_EQ(error_of(docx_create_run(
                  policy_, R"({"path":")" + path.string() + R"(","body":)" + body + "}")),
              path.string() + " は既に在ります。書き換えるなら docx_edit を使ってください。");
  }
  EXPECT_EQ(zor_test::read_file_bytes(existing), "keep");
  EXPECT_EQ(error_of(docx_create_run(
                policy_, R"({"path":")" + (dir_.path() / "n.docx").string() + R"(","body":[]})")),
            "body が空です");
  EXPECT_FALSE(fs::exists(dir_.path() / "n.docx"));
}

// Half-points are twice the size, cut to a whole number, with 21 when no size is given. Twips are
// indent times size times 20, so 2 characters at 12 points give 480. A size of -3 saturates to 0
// half-points, yet its indent is still -60, which shows that the indent uses the requested size.
// 1e30 ends at the largest value of each type.
TEST(DocxCreateSizes, HalfPointsAndTwipsTruncateAndSaturate) {
  struct Case {
    std::optional<float> size;
    std::optional<float> indent;
    uint32_t half_points;
    std::optional<int32_t> twips;
  };
  for (const Case& c : std::vector<Case>{{10.3f, std::nullopt, 20, std::nullopt},
                                         {std::nullopt, 1.0f, 21, 210},
                                         {12.0f, 2.0f, 24, 480},
                                         {-3.0f, 1.0f, 0, -60},
                                         {1e30f, 1e30f, UINT32_MAX, INT32_MAX}}) {
    // The expected paragraph is filled with the final units and rendered by the same builder, so
    // this test covers the conversion of units and not the XML layout.
    BuilderParagraph expected;
    expected.size_half_points = c.half_points;
    expected.first_line_twips = c.twips;
    expected.text = "t";
    zor_test::TempDir dir;
    const auto policy = path_policy_new({dir.path()});
    // Absent values leave their key out, so that the tool's own defaults apply.
    Json paragraph = {{"text", "t"}};
    if (c.size) paragraph["size_pt"] = *c.size;
    if (c.indent) paragraph["first_line_indent"] = *c.indent;
    const auto path = dir.path() / "s.docx";
    Json args = {{"path", path.string()}, {"body", Json::array({{{"paragraph", paragraph}}})}};
    ASSERT_TRUE(docx_create_run(policy, args.dump()).has_value());
    EXPECT_THAT(unzip_entry(path, "word/document.xml"), HasSubstr(expected.render()));
  }
}

struct PreviewCase {
  std::string name;
  std::string text;
  std::string want;
};
void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.name; }
class OneLinePreview : public ::testing::TestWithParam<PreviewCase> {};
TEST_P(OneLinePreview, FlattensTrimsAndCuts) {
  EXPECT_EQ(one_line_preview(GetParam().text), GetParam().want);
}
// Sixty characters pass whole, and 61 are cut to 60 plus an ellipsis. Trimming comes before
// counting, as the ideographic space in front takes no place. Characters are counted and not
// bytes, which the three-byte kanji show. Only line feeds turn into spaces: "a\r\nb\tc\n" keeps
// its carriage return and tab, and the final line feed is trimmed away.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneLinePreview,
    ::testing::Values(PreviewCase{"SixtyCharactersWhole",
                                  std::string(20, 'a') + std::string(40, 'b'),
                                  std::string(20, 'a') + std::string(40, 'b')},
                      PreviewCase{"SixtyOneCut", "\xE3\x80\x80" + std::string(61, 'x') + " ",
                                  std::string(60, 'x') + "…"},
                      PreviewCase{"JapaneseCountsCharacters",
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 61; ++i) s += "字";
                                    return s;
                                  }(),
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 60; ++i) s += "字";
                                    return s + "…";
                                  }()},
                      PreviewCase{"OnlyLineFeedsBecomeSpaces", "a\r\nb\tc\n", "a\r b\tc"}),
    [](const auto& info) { return info.param.name; });

}  // namespace docx_test
}  // namespace zor_core::tools
