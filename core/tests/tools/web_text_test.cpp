/*
 * Checks how HTML is reduced to text, link and outline form, how long text is cut into windows of
 * lines, and how search hits are laid out. Expected values are mainly complete strings, so
 * spacing, order and footers count as much as content. The page functions are called directly as
 * well as through fetch_url_to_text, which picks one of them by mode. Relative links resolve
 * against one shared base address.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/small_stack.h"
#include "support/temp_dir.h"
#include "tools/page_text.h"
#include "tools/web.h"

namespace zor_core::tools {
namespace web_text_test {

// Contents are compared byte for byte, so a trailing newline in an expected file counts as part of
// the result.
std::string fixture(const std::string& name) {
  return zor_test::read_file_bytes(std::string(ZOR_TEST_SOURCE_DIR) + "/tools/fixtures/web/" +
                                   name);
}

// The last path segment matters to the link cases: "/x" replaces the whole path, while "y?q=1"
// replaces only "index.html" and stays under /guide/.
url::Url base_url() { return *url::parse_url("https://docs.example.com/guide/index.html"); }

TEST(PageGolden, ArticleInTextLinksAndOutlineModes) {
  const std::string html = fixture("article.html");
  EXPECT_EQ(page_text(html), fixture("article.text.txt"));
  EXPECT_EQ(page_links(html, base_url()), fixture("article.links.txt"));
  EXPECT_EQ(page_outline(html), fixture("article.outline.txt"));
}

TEST(FetchUrlToText, DispatchesByMode) {
  const std::string html = "<h1>T</h1><a href='/x'>x</a>";
  // The link is inline, and the end of the heading does not break the line, so "T" and "x" run
  // together.
  EXPECT_EQ(fetch_url_to_text(html, args::FetchMode::kText, base_url()), "Tx");
  EXPECT_EQ(fetch_url_to_text(html, args::FetchMode::kLinks, base_url()),
            "- x — https://docs.example.com/x");
  EXPECT_EQ(fetch_url_to_text(html, args::FetchMode::kOutline, base_url()), "# T");
  EXPECT_EQ(fetch_url_to_text(html, args::FetchMode::kRaw, base_url()), html);
}

// The parsing algorithm keeps control characters and noncharacters of the input (a parse error
// only), in every mode; the C1 controls are what a windows-1252 page's undefined bytes become.
TEST(FetchUrlToText, KeepsControlCharactersAndNoncharactersOfTheInput) {
  struct Case {
    const char* name;
    std::string html;
    args::FetchMode mode;
    std::string want;
  };
  const std::string c1 = "\u0081\u008D\u008F\u0090\u009D";
  // The "invalid bytes" literal is split before "b" because a hex escape takes in every hex digit
  // that follows it. There, the stray bytes FF and 81 each become U+FFFD, while a properly encoded
  // U+0081 survives. In an address U+0081 is percent-encoded from its UTF-8 bytes as %C2%81,
  // though link text keeps the character itself.
  const Case cases[] = {
      {"C1 controls in text", "caf\u00E9 " + c1 + " \u20AC", args::FetchMode::kText,
       "caf\u00E9 " + c1 + " \u20AC"},
      // U+000B is white space, so it is collapsed like any other.
      {"C0 controls and DEL", "<p>a\x01\x08\x0B\x0B\x1F\x7F\u0080\u009Fb</p>",
       args::FetchMode::kText, "a\x01\x08 \x1F\x7F\u0080\u009Fb"},
      {"noncharacters", "<p>\uFDD0\uFDEF\uFFFE\U0001FFFF\U0010FFFF</p>", args::FetchMode::kText,
       "\uFDD0\uFDEF\uFFFE\U0001FFFF\U0010FFFF"},
      {"in a title and after a tag", "<title>t\u0081</title><b>\u0090</b>x", args::FetchMode::kText,
       "t\u0081\u0090x"},
      // The private-use characters the parser's input is given stand for themselves too.
      {"private use", "<p>\U0010FFFD\U000F0000\U000F0081 \U0010FFFD</p>", args::FetchMode::kText,
       "\U0010FFFD\U000F0000\U000F0081 \U0010FFFD"},
      {"invalid bytes still replaced",
       "<p>a\xFF\x81"
       "b\u0081</p>",
       args::FetchMode::kText, "a\uFFFD\uFFFDb\u0081"},
      {"link text and address", "<a href='/p\u0081'>l\u009D</a>", args::FetchMode::kLinks,
       "- l\u009D \u2014 https://docs.example.com/p%C2%81"},
      {"heading", "<h2>h\u008F</h2>", args::FetchMode::kOutline, "  ## h\u008F"},
  };
  for (const Case& c : cases) {
    // All rows share one assertion, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fetch_url_to_text(c.html, c.mode, base_url()), c.want);
  }
}

// The name becomes the suffix of the generated test name, so it has to be unique and made of
// letters and digits.
struct HtmlCase {
  std::string name;
  std::string html;
  std::string want;
};
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// HtmlCase.
void PrintTo(const HtmlCase& c, std::ostream* os) { *os << c.name; }

class PageText : public ::testing::TestWithParam<HtmlCase> {};
TEST_P(PageText, ReducesToLines) { EXPECT_EQ(page_text(GetParam().html), GetParam().want); }

// A paragraph breaks the line where it opens, not where it closes: "<p>a</p><p>b</p>" gives two
// lines, but "<p>a</p>b" gives "ab". Four br elements leave just one empty line. A newline in the
// source text is kept as a line break, while runs of spaces, including U+3000 and U+00A0, shrink
// to one and vanish at line ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageText,
    ::testing::Values(
        HtmlCase{"TwoParagraphs", "<p>a</p><p>b</p>", "a\nb"},
        HtmlCase{"ParagraphInsideDiv", "<div><p>x</p></div>", "x"},
        HtmlCase{"TextAfterParagraphContinuesItsLine", "<p>a</p>b", "ab"},
        HtmlCase{"AdjacentCellsRunTogether", "<table><tr><td>a</td><td>b</td></tr></table>", "ab"},
        HtmlCase{"TitleComesFirst", "<title>T</title><p>body</p>", "T\nbody"},
        HtmlCase{"ChromeDropped",
                 "<body><header>h</header><nav>n</nav><article>story</article>"
                 "<footer>f</footer></body>",
                 "story"},
        HtmlCase{"NestedScriptDropped", "<article>one<script>x()</script> two</article>",
                 "one two"},
        HtmlCase{"SvgNoscriptTemplateDropped",
                 "<p>a<svg><text>icon</text></svg><noscript>n</noscript>"
                 "<template>t</template>b</p>",
                 "ab"},
        HtmlCase{"InlineAndUnknownStayInLine",
                 "<main>m <span>s</span> <td>t</td> <x-y>u</x-y></main>", "m s t u"},
        HtmlCase{"EmptyLinesCollapseToOne", "a<br><br><br><br>b", "a\n\nb"},
        HtmlCase{"UnicodeWhiteSpaceCollapses",
                 "<p>\xE3\x80\x80 a\xC2\xA0\xC2\xA0"
                 "b\r\n</p>",
                 "a b"},
        HtmlCase{"PlainTextParsedAsHtml", "just  text\nline two", "just text\nline two"},
        HtmlCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

// With 20000 open elements, a walk that recursed once per level would overflow the small stack, so
// all three reductions run there.
TEST(PageText, DeeplyNestedPageDoesNotExhaustTheStack) {
  std::string html;
  for (int i = 0; i < 20000; ++i) html += "<div>";
  html += "<a href='/x'>deep</a><h2>end</h2>";
  // Declared outside the callback so that the comparisons can run after it, on the normal stack.
  std::string text, links, outline;
  zor_test::run_on_small_stack([&] {
    text = page_text(html);
    links = page_links(html, base_url());
    outline = page_outline(html);
  });
  EXPECT_EQ(text, "deep\nend");
  EXPECT_EQ(links, "- deep — https://docs.example.com/x");
  EXPECT_EQ(outline, "  ## end");
}

// The second link to /x is dropped and the first one's text kept. The unclosed IPv6 bracket cannot
// be parsed, so that link is skipped, as are the anchor without href and the SVG link. A link
// holding just an image has no text, so its line shows the address alone.
TEST(PageLinks, ResolvesDeduplicatesAndSkips) {
  const std::string html =
      "<a href='/x'>Go\n   there  now</a><a href='/x'>dup</a><a href='http://[::1'>bad</a>"
      "<a href='y?q=1'><img src='i.png'></a><a>no href</a>"
      "<svg><a xlink:href='/svg'>svg link</a></svg>";
  EXPECT_EQ(page_links(html, base_url()),
            "- Go there now — https://docs.example.com/x\n"
            "- https://docs.example.com/guide/y?q=1");
  EXPECT_EQ(page_links("<p>no links</p>", base_url()), "");
}

TEST(PageOutline, IndentsByLevelAndDropsEmptyHeadings) {
  // Indentation is two spaces for each level below the first, whatever heading came before: h6
  // gets (6 - 1) * 2 = 10 spaces even right after an h3.
  EXPECT_EQ(page_outline("<h1>Top</h1><h2>  Setup  </h2><h4></h4><h3>a <b>b</b></h3><h6>z</h6>"),
            "# Top\n  ## Setup\n    ### a b\n          ###### z");
}

TEST(PageFetchedLines, WindowsAndFooters) {
  // Every line here ends in a newline, yet the footer total is 1000: the final newline does not
  // open another line.
  std::string thousand;
  for (int i = 1; i <= 1000; ++i) thousand += "line " + std::to_string(i) + "\n";
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += std::to_string(i) + (i < 10 ? "\n" : "");

  // Without a limit the window holds 400 lines, and the footer names the next line, 401, as the
  // offset to continue from.
  const std::string first = page_fetched_lines(thousand, std::nullopt, std::nullopt);
  EXPECT_TRUE(first.starts_with("line 1\nline 2\n"));
  EXPECT_TRUE(
      first.ends_with("line 400\n（行 1–400 を表示 / 全 1000 行。続きは offset=401 で読める）"))
      << first.substr(first.size() - 200);

  EXPECT_EQ(page_fetched_lines(thousand, 401, 10),
            "line 401\nline 402\nline 403\nline 404\nline 405\nline 406\nline 407\nline 408\n"
            "line 409\nline 410\n（行 401–410 を表示 / 全 1000 行。続きは offset=411 で読める）");
  // A larger limit does not widen the window: 500 is cut to 400.
  EXPECT_NE(page_fetched_lines(thousand, std::nullopt, 500).find("（行 1–400 を表示"),
            std::string::npos);

  EXPECT_EQ(page_fetched_lines(ten, 5, std::nullopt),
            "5\n6\n7\n8\n9\n10\n（行 5–10 を表示 / 全 10 行。続きは offset=11 で読める）");
  // When the whole text fits, it comes back unchanged and without a footer; offset 0 acts like no
  // offset.
  EXPECT_EQ(page_fetched_lines(ten, std::nullopt, std::nullopt), ten);
  EXPECT_EQ(page_fetched_lines(ten, 0, std::nullopt), ten);
  // An offset past the end is pulled back to one past the last line, 11. The window is empty, so
  // its end is 11 + 0 - 1 = 10.
  EXPECT_EQ(page_fetched_lines(ten, 50, std::nullopt),
            "\n（行 11–10 を表示 / 全 10 行。続きは offset=11 で読める）");
  EXPECT_EQ(page_fetched_lines(ten, std::nullopt, 0),
            "\n（行 1–0 を表示 / 全 10 行。続きは offset=1 で読める）");
  // The carriage returns are removed along with the line breaks, so two CRLF lines count as 2.
  EXPECT_EQ(page_fetched_lines("a\r\nb\r\n", std::nullopt, 1),
            "a\n（行 1–1 を表示 / 全 2 行。続きは offset=2 で読める）");
}

TEST(WebSearchResults, NumbersHitsAndSkipsBlankDescriptions) {
  // The third description is blank only if U+3000 (bytes E3 80 80) counts as white space; trimming
  // ASCII alone would leave a line behind.
  const std::vector<WebSearchHit> hits = {
      {"First", "https://a.example/", "  about a  "},
      {"Second", "https://b.example/", ""},
      {"Third", "https://c.example/", " \n\t\xE3\x80\x80"},
  };
  EXPECT_EQ(format_web_search_results(hits),
            "1. First\n   https://a.example/\n   about a\n\n"
            "2. Second\n   https://b.example/\n\n"
            "3. Third\n   https://c.example/");
  // One element per hit, with or without a description.
  EXPECT_EQ(web_search_hit_lines(hits).size(), 3u);
}

}  // namespace web_text_test
}  // namespace zor_core::tools
