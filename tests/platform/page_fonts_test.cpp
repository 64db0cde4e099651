// The page's default font list as the window hands it over: named fonts not installed left out.
#include "platform/page_fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarn_agent::platform {
namespace {

TEST(PageFonts, TheListKeepsTheInstalledNamedFontsInOrderBeforeTheSystemFont) {
  struct Case {
    std::set<std::string_view> installed;
    std::string list;
  };
  const Case cases[] = {
      {{}, "system-ui, sans-serif"},
      {{"Yu Gothic UI"}, "'Yu Gothic UI', system-ui, sans-serif"},
      {{"Segoe UI", "Yu Gothic UI"}, "'Segoe UI', 'Yu Gothic UI', system-ui, sans-serif"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_font_list([&](std::string_view f) { return c.installed.contains(f); }),
              c.list);
  }
}

TEST(PageFonts, AFamilyIsInstalledWhenFontconfigListsIt) {
  EXPECT_FALSE(font_family_installed("zor no such family"));
  FcPattern* all = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, all, objects);
  FcChar8* family = nullptr;
  const bool any = fonts != nullptr && fonts->nfont > 0 &&
                   FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &family) == FcResultMatch;
  const std::string name = any ? reinterpret_cast<const char*>(family) : "";
  FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(all);
  if (!any) GTEST_SKIP() << "no font installed";
  EXPECT_TRUE(font_family_installed(name)) << name;
  EXPECT_EQ(default_font_style_sheet().rfind(":root { --default-font-family: ", 0), 0u);
}

}  // namespace
}  // namespace tarn_agent::platform
