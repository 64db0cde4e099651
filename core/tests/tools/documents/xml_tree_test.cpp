/*
 * Checks that the XML tree keeps its source byte for byte and that edits change only the bytes of
 * the replaced node. Nodes live in one flat vector and refer to each other by index, with the
 * document at index 0, so tests parse, look up an index with find_element, set a replacement and
 * write the tree out again. The round-trip cases also verify that the spans cover the source
 * without gaps. Further tests cover error texts, decoded text, very deep nesting and a document
 * made by LibreOffice.
 */
#include "tools/documents/xml_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "support/office_tools.h"
#include "support/small_stack.h"
#include "support/temp_dir.h"

namespace zor_core::tools::xml_tree {
namespace xml_tree_test {

// Children's spans cover the bytes between their parent's tags (or the whole document) one
// after the other, with no gap and no overlap.
void expect_spans_tile(const XmlTree& tree) {
  // Walking the flat vector reaches each node without recursion.
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const XmlNode& n = tree.nodes[i];
    // Nodes of this kind are leaves, so their span needs no check here; the parent's pass compares
    // it with its neighbours.
    if (n.kind == NodeKind::kOther) {
      EXPECT_TRUE(n.children.empty());
      continue;
    }
    // Holds the byte where the next child has to begin. For <a>x</a> the start tag ends at 3, the
    // text covers 3 to 4, and the end tag must then start at 4.
    size_t expected_start = n.kind == NodeKind::kDocument ? 0 : n.start_tag.end;
    for (size_t child : n.children) {
      ASSERT_EQ(tree.nodes[child].span.start, expected_start) << "node " << child;
      expected_start = tree.nodes[child].span.end;
    }
    // The last child must end where the parent's content ends, which catches bytes dropped after
    // it. With no children this compares the content's start with its end.
    if (n.kind == NodeKind::kDocument) {
      EXPECT_EQ(expected_start, tree.source.size());
    } else if (n.end_tag) {
      EXPECT_EQ(expected_start, n.end_tag->start) << "element " << n.name;
      EXPECT_EQ(n.span, (ByteSpan{n.start_tag.start, n.end_tag->end}));
    } else {
      // An element without an end tag is self-closing, so its start tag is its whole span and
      // there is no room for children.
      EXPECT_TRUE(n.children.empty());
      EXPECT_EQ(n.span, n.start_tag);
    }
  }
}

// The default node 0 is the document, which gives the whole text including whatever stands before
// and after the root element.
std::string written(const XmlTree& tree, size_t node = 0) {
  std::string out;
  write_node(tree, node, out);
  return out;
}

struct RoundTripCase {
  std::string name;
  std::string xml;
};
// GoogleTest finds this through the namespace of its argument and prints the case name in place of
// the raw XML.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class XmlRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(XmlRoundTrip, WritesTheInputBackByteForByte) {
  auto tree = parse_xml_tree(GetParam().xml);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  expect_spans_tile(*tree);
  EXPECT_EQ(written(*tree), GetParam().xml);
}

// Several cases hide a delimiter where it must not count: ">" inside quoted attributes, markup
// inside CDATA, and "]>" inside a quoted entity value of the DOCTYPE. Others pin what the parser
// tolerates, such as undefined entities, "--" inside a comment, and text or several elements at
// top level.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlRoundTrip,
    ::testing::Values(
        RoundTripCase{"DeclarationAndNamespaces",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                      "<w:document xmlns:w=\"urn:w\"><w:body/></w:document>\n"},
        RoundTripCase{"SingleQuotedAttributesWithMarkupInside",
                      "<a x='1 > 0' y = \"it's\" z='\"/>'><b c='d'/></a>"},
        RoundTripCase{"CdataCommentsAndPis",
                      "<a><![CDATA[<not> &a tag]]><!-- -- not validated --><?pi data?></a>"},
        RoundTripCase{"References", "<t>&lt;&#x41;&#66;&amp;&nbsp;&undefined;</t>"},
        RoundTripCase{"DoctypeWithInternalSubset", "<!DOCTYPE r [<!ENTITY e \"]>\">]>\n<r>&e;</r>"},
        RoundTripCase{"EndTagWithTrailingSpace", "<a >x</a \n>"},
        RoundTripCase{"SeveralTopLevelElementsAndText", "lead<a/>mid<b></b>tail"},
        RoundTripCase{"WhitespaceOnly", " \n\t"}, RoundTripCase{"CommentOnly", "<!--c-->"},
        RoundTripCase{"MultiByteText", "<p>売買代金 \xE2\x80\xA8 é</p>"}),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
  std::string name;
  std::string xml;
  std::string want;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class XmlErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(XmlErrors, ReportTheirText) {
  auto tree = parse_xml_tree(GetParam().xml);
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error(), GetParam().want);
}

// Offsets count bytes from 0: in "<a>fish & chips</a>" the start tag takes 3 bytes and "fish "
// takes 5, so the ampersand is at byte 8. In "<!-->" the dashes belong to the opener and cannot
// also close the comment, and in "<a x='>" the ">" is still inside the quoted value.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlErrors,
    ::testing::Values(
        ErrorCase{"Empty", "", "XML が空です"},
        ErrorCase{"Unclosed", "<a><b></b>", "閉じられていないタグがあります"},
        ErrorCase{"NotUtf8", "<a>\xFF</a>", "UTF-8 として読めません: invalid UTF-8 at byte 3"},
        ErrorCase{"Mismatch", "<a></b>",
                  "XML を解釈できません: end tag `b` at byte 3 does not match start tag `a`"},
        ErrorCase{"EndWithoutStart", "x</a>",
                  "XML を解釈できません: end tag `a` at byte 1 has no start tag"},
        ErrorCase{"UnclosedTag", "<a x='>", "XML を解釈できません: unclosed tag `a` at byte 0"},
        ErrorCase{"BareAmpersand", "<a>fish & chips</a>",
                  "XML を解釈できません: invalid reference at byte 8"},
        ErrorCase{"CommentOpenerIsNotItsEnd", "<a><!--></a>",
                  "XML を解釈できません: unclosed comment at byte 3"},
        ErrorCase{"UnclosedComment", "<a><!-- x</a>",
                  "XML を解釈できません: unclosed comment at byte 3"},
        ErrorCase{"UnknownMarkup", "<!ELEMENT a>",
                  "XML を解釈できません: unknown markup at byte 0"}),
    [](const auto& info) { return info.param.name; });

// Node 1 is the p element, as the document takes index 0. Numeric references decode (&#x41; is A,
// &#66; is B), but &nbsp; is not predefined in XML and stays as written. CDATA content, the
// comment and the instruction add nothing.
TEST(XmlNodeText, DecodesReferencesAndSkipsMarkup) {
  auto tree = parse_xml_tree("<p>a &amp; b<![CDATA[x]]><!--c--><?pi?><r>&#x41;&#66;</r>&nbsp;</p>");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(xml_node_text(*tree, 1), "a & bAB&nbsp;");
}

// Searching from node 1, itself a w:p, must return the nested one, and the first in document order
// instead of the empty one after it. Starting from the document finds the outer element at index
// 1.
TEST(XmlFindElement, NeverReturnsTheNodeItself) {
  auto tree = parse_xml_tree("<w:p><x/><w:p>inner</w:p><w:p/></w:p>");
  ASSERT_TRUE(tree.has_value());
  auto found = find_element(*tree, 1, "w:p");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(xml_node_text(*tree, *found), "inner");
  EXPECT_EQ(find_element(*tree, 0, "w:p"), 1u);
  EXPECT_FALSE(find_element(*tree, 1, "y").has_value());
}

// An empty replacement is still a replacement and marks the tree as modified. The line feed and
// indent around the paragraph are separate text, so they remain and leave a line of only two
// spaces.
TEST(XmlReplacement, RemovesExactlyTheNodesBytes) {
  const std::string xml = "<body>\n  <p>one</p>\n  <p>two</p>\n</body>";
  auto tree = parse_xml_tree(xml);
  ASSERT_TRUE(tree.has_value());
  const size_t first_p = *find_element(*tree, 0, "p");
  set_replacement(*tree, first_p, "");
  EXPECT_TRUE(subtree_modified(*tree, 0));
  EXPECT_EQ(written(*tree), "<body>\n  \n  <p>two</p>\n</body>");
}

// The reference, the mixed quotes and the comment around the edited node must come out as typed,
// so unchanged parts have to be copied from the source and not written anew.
TEST(XmlReplacement, AncestorsRebuildAndSiblingsStayUnchanged) {
  const std::string xml =
      "<?xml version='1.0'?><doc a='1'><s>keep &amp; <i x=\"y\">this</i></s>"
      "<s><deep><t>old</t></deep><!--c--></s></doc>";
  auto tree = parse_xml_tree(xml);
  ASSERT_TRUE(tree.has_value());
  const size_t t = *find_element(*tree, 0, "t");
  set_replacement(*tree, t, "<t>new</t>");
  set_replacement(*tree, t, "<t>newer</t>");  // the later replacement wins
  std::string want = xml;
  // 10 is the length of "<t>old</t>".
  want.replace(want.find("<t>old</t>"), 10, "<t>newer</t>");
  EXPECT_EQ(written(*tree), want);
  // The replacement does not touch the source: current_text follows the edit while source_text
  // still gives the original bytes.
  EXPECT_EQ(current_text(*tree, t), "<t>newer</t>");
  EXPECT_EQ(source_text(*tree, t), "<t>old</t>");
  EXPECT_FALSE(subtree_modified(*tree, *find_element(*tree, 0, "i")));
}

// With 100000 nested elements, one call frame per level would overflow the small stack. Parsing,
// searching, text extraction, replacing and writing all run inside the lambda for that reason, and
// so does the destruction of the tree.
TEST(XmlDeepNesting, ParsesWritesAndSearchesWithoutRecursion) {
  constexpr int kDepth = 100000;
  std::string xml;
  for (int i = 0; i < kDepth; ++i) xml += "<a>";
  xml += "<b>x</b>";
  for (int i = 0; i < kDepth; ++i) xml += "</a>";
  zor_test::run_on_small_stack([&] {
    auto tree = parse_xml_tree(xml);
    ASSERT_TRUE(tree.has_value()) << tree.error();
    const auto b = find_element(*tree, 0, "b");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(xml_node_text(*tree, 0), "x");
    set_replacement(*tree, *b, "<b>y</b>");
    std::string want = xml;
    want.replace(want.find("<b>x</b>"), 8, "<b>y</b>");
    EXPECT_EQ(written(*tree), want);
  });
  // Builds the 100000 start tags in place, three bytes each. The unclosed-tag error must also be
  // reported at this depth.
  std::string unclosed(kDepth * 3, ' ');
  for (int i = 0; i < kDepth; ++i) unclosed.replace(static_cast<size_t>(i) * 3, 3, "<a>");
  EXPECT_EQ(parse_xml_tree(unclosed).error(), "閉じられていないタグがあります");
}

// Needs LibreOffice and unzip on the machine.
TEST(XmlRealDocument, LibreOfficeDocumentXmlRoundTrips) {
  zor_test::TempDir dir;
  const auto html = dir.write(
      "source.html",
      "<html><body><h1>見出し</h1><p>本件土地の<b>売買代金</b>は &amp; 'quoted' &lt;x&gt;</p>"
      "<table border='1'><tr><td>a</td><td>b</td></tr></table><p style='text-align:center'>"
      "中央</p></body></html>");
  const auto docx = zor_test::libreoffice_convert(html, "docx:MS Word 2007 XML", dir.path());
  ASSERT_TRUE(docx.ok) << docx.output;
  const auto xml = zor_test::run_unzip({"-p", docx.output, "word/document.xml"});
  ASSERT_TRUE(xml.ok) << xml.output;
  // A tiny document would make the round trip prove little, so its size is checked first.
  ASSERT_GT(xml.output.size(), 500u);

  auto tree = parse_xml_tree(xml.output);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  expect_spans_tile(*tree);
  EXPECT_EQ(written(*tree), xml.output);
  const std::string text = xml_node_text(*tree, *find_element(*tree, 0, "w:body"));
  // The bold part splits the sentence over several runs. Finding it in one piece shows that text
  // is joined across elements, with &amp; and &lt; decoded.
  EXPECT_NE(text.find("本件土地の売買代金は & 'quoted' <x>"), std::string::npos) << text;
}

}  // namespace xml_tree_test
}  // namespace zor_core::tools::xml_tree
