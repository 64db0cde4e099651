// The page's default font list as the window hands it over: named fonts not installed left out,
// and system-ui left out where it finds no font of its own.
#include "platform/page_fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarn_agent::platform {
namespace {

// Installed families as fontconfig lists them, each once.
std::vector<std::string> installed_families() {
  FcPattern* all = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, all, objects);
  std::set<std::string> names;
  for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
      names.insert(reinterpret_cast<const char*>(family));
    }
  }
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(all);
  return {names.begin(), names.end()};
}

TEST(PageFonts, TheListKeepsTheInstalledNamedFontsInOrderThenTheSystemFontWhereItHasItsOwn) {
  struct Case {
    std::set<std::string_view> installed;
    bool system_font_of_its_own;
    std::string list;
  };
  const Case cases[] = {
      {{}, true, "system-ui, sans-serif"},
      {{}, false, "sans-serif"},
      {{"Yu Gothic UI"}, true, "'Yu Gothic UI', system-ui, sans-serif"},
      {{"Segoe UI", "Yu Gothic UI"}, true, "'Segoe UI', 'Yu Gothic UI', system-ui, sans-serif"},
      {{"Segoe UI"}, false, "'Segoe UI', sans-serif"},
  };
  for (const Case& c : cases) {
    const PageFontFacts facts{[&](std::string_view f) { return c.installed.contains(f); },
                              c.system_font_of_its_own};
    EXPECT_EQ(default_font_list(facts), c.list);
  }
}

TEST(PageFonts, FontconfigAnswersWhichFamiliesAreInstalledAndWhichShareAFace) {
  EXPECT_FALSE(font_family_installed("zor no such family"));
  const std::vector<std::string> families = installed_families();
  if (families.size() < 2) GTEST_SKIP() << "fewer than two font families installed";
  EXPECT_TRUE(font_family_installed(families[0])) << families[0];
  EXPECT_TRUE(families_match_one_face(families[0], families[0]));
  // Two installed families are drawn from their own files.
  EXPECT_FALSE(families_match_one_face(families[0], families[1]))
      << families[0] << " / " << families[1];
  // A missing family falls back to the default face, as sans-serif does.
  EXPECT_TRUE(families_match_one_face("zor no such family", "sans-serif"));
  EXPECT_EQ(default_font_style_sheet().rfind(":root { --default-font-family: ", 0), 0u);
}

}  // namespace
}  // namespace tarn_agent::platform
