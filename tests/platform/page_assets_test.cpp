/*
 * Checks the page files packed into the program and the helpers that serve them. A request path
 * becomes an asset name, the name is looked up exactly, and the extension gives the MIME type. The
 * index page also gets its security policy inserted before it is shown. Some tests use the real
 * embedded page, others a small in-memory set, and the last one compares the window colours with
 * the stylesheet on disk.
 */
#include "platform/page_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/main_window.h"

namespace tarn_agent::platform {
namespace page_assets_test {

TEST(PageAssets, EmbeddedIndexInflatesToAPage) {
  EmbeddedAssets assets;
  auto index = assets.find("index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("<html"), std::string::npos);
  EXPECT_NE(index->bytes.find("</html>"), std::string::npos);
}

// The program embeds the page ui/ builds, never the placeholder: the index loads the page's
// module script, which is packed beside it.
TEST(PageAssets, TheEmbeddedPageIsTheBuiltPage) {
#ifdef TARN_PAGE_PLACEHOLDER_ALLOWED
  GTEST_SKIP() << "configured with ZOR_PAGE_PLACEHOLDER=ON";
#endif
  EmbeddedAssets assets;
  const auto index = assets.find("index.html");
  ASSERT_TRUE(index.has_value());
  const std::string& html = index->bytes;
  EXPECT_EQ(html.find("画面はまだ組み込まれていません"), std::string::npos) << html;
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos) << html;
  const std::size_t tag = html.find("<script type=\"module\"");
  ASSERT_NE(tag, std::string::npos) << html;
  const std::string src_attr = "src=\"./";
  // The search begins at the module script's tag, so a src attribute earlier in the page is not
  // taken by mistake.
  const std::size_t src = html.find(src_attr, tag);
  ASSERT_NE(src, std::string::npos) << html;
  // Starts after the "./", because assets are stored without it: src="./assets/index-1a.js" is
  // looked up as "assets/index-1a.js".
  const std::size_t start = src + src_attr.size();
  const std::string script = html.substr(start, html.find('"', start) - start);
  const auto bundle = assets.find(script);
  ASSERT_TRUE(bundle.has_value()) << script;
  EXPECT_EQ(bundle->mime, "text/javascript; charset=utf-8");
  EXPECT_NE(bundle->bytes.find("root"), std::string::npos);
}

TEST(PageAssets, OnlyExactPathsAreFound) {
  EmbeddedAssets assets;
  // Names are compared as they are, with no case folding and no resolving of dots or slashes, so a
  // path cannot lead out of the packed set.
  for (const char* path : {"", "index.htm", "/index.html", "../index.html", "./index.html",
                           "index.html/", "INDEX.HTML"}) {
    EXPECT_FALSE(assets.find(path).has_value()) << path;
  }
}

TEST(PageAssets, RequestPathsNameAssets) {
  EXPECT_EQ(asset_path_of("/"), "index.html");
  EXPECT_EQ(asset_path_of(""), "index.html");
  EXPECT_EQ(asset_path_of("/assets/index-1a.js"), "assets/index-1a.js");
  // The query and the fragment are cut off before the lookup.
  EXPECT_EQ(asset_path_of("/index.html?x=1#y"), "index.html");
}

TEST(PageAssets, MimeTypesByExtension) {
  // The extension is matched without regard to case.
  EXPECT_EQ(mime_type_for("a/b/app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type_for("style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type_for("fonts/KaTeX_Main.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("logo.svg"), "image/svg+xml");
  // The dot belongs to the folder, so the file has no extension and gets the general binary type.
  EXPECT_EQ(mime_type_for("dir.d/noext"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("x.unknown"), "application/octet-stream");
}

TEST(PageAssets, TheIndexDocumentCarriesThePolicyFirstInItsHead) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(kPageCsp) + "\">";
  using Files = std::map<std::string, std::string, std::less<>>;
  const MemoryAssets page(
      Files{{"index.html", "<!doctype html><html><head><title>t</title></head>x"}});
  // The policy goes directly after the opening head tag, as a policy in a meta element does not
  // cover what stands before it.
  EXPECT_EQ(index_document(page),
            "<!doctype html><html><head>" + meta + "<title>t</title></head>x");
  // A page without a head has no place for the policy, so nothing is returned rather than a page
  // without one.
  EXPECT_EQ(index_document(MemoryAssets(Files{{"index.html", "<p>no head</p>"}})), std::nullopt);
  EXPECT_EQ(index_document(MemoryAssets(Files{{"other.html", "<head></head>"}})), std::nullopt);
  // The built page has its head, so the view never waits on the scheme for its first document.
  EXPECT_TRUE(index_document(EmbeddedAssets()).has_value());
}

// The window is drawn in the page's background before the page paints: the colours are the
// stylesheet's --bg of each theme (the dark one is also the palette of a page without a theme).
TEST(PageAssets, TheWindowsBackgroundIsThePagesInEachTheme) {
  // The path is relative, so the test depends on the folder it is started from.
  std::ifstream in("../../ui/src/styles.css");
  ASSERT_TRUE(in) << "ui/src/styles.css";
  std::stringstream text;
  text << in.rdbuf();
  const std::string css = text.str();
  // Takes the text between "--bg: " and the next semicolon in the selector's block; the 6 is the
  // length of that label. "--bg: red;" would give "red".
  const auto bg_after = [&](const std::string& selector) {
    const size_t block = css.find(selector + " {");
    EXPECT_NE(block, std::string::npos) << selector;
    const size_t start = css.find("--bg: ", block) + 6;
    return css.substr(start, css.find(';', start) - start);
  };
  EXPECT_EQ(page_background("light"), bg_after(":root[data-theme='light']"));
  // The selector spans two lines and has to match the stylesheet exactly, line break included.
  EXPECT_EQ(page_background("dark"), bg_after(":root,\n:root[data-theme='dark']"));
  EXPECT_EQ(page_background("system"), page_background("dark"));
}

}  // namespace page_assets_test
}  // namespace tarn_agent::platform
