/*
 * Builds a style sheet that sets the page's default font list from what fontconfig reports.
 * default_font_style_sheet gathers the facts: an installed-family lookup, and whether system-ui
 * and sans-serif resolve to different faces. default_font_list then turns them into the CSS value
 * without touching fontconfig itself.
 */
#include "platform/page_fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <optional>
#include <utility>

namespace tarn_agent::platform {
namespace {

using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

Pattern family_pattern(std::string_view family) {
  Pattern pattern(FcPatternCreate(), FcPatternDestroy);
  // The copy supplies the terminating NUL that fontconfig needs and a string_view does not
  // promise.
  const std::string name(family);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  return pattern;
}

// The file and face index fontconfig draws the family with, as a page's font lookup asks for it.
std::optional<std::pair<std::string, int>> best_face(std::string_view family) {
  Pattern pattern = family_pattern(family);
  // Fontconfig expects the configuration's substitutions, then the defaults, to be applied before
  // FcFontMatch; without them the match may be wrong.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  const Pattern match(FcFontMatch(nullptr, pattern.get(), &result), FcPatternDestroy);
  FcChar8* file = nullptr;
  if (match == nullptr || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
    return std::nullopt;
  }
  int index = 0;
  FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
  // `file` points into the matched pattern, so it is copied before that pattern is destroyed. The
  // index stays 0 when the pattern has none.
  return std::make_pair(std::string(reinterpret_cast<const char*>(file)), index);
}

}  // namespace

// With only "Segoe UI" installed and a separate system font this gives 'Segoe UI', system-ui,
// sans-serif; with neither, just sans-serif. `installed` must be callable.
std::string default_font_list(const PageFontFacts& facts) {
  std::string list;
  for (std::string_view family : kNamedPageFonts) {
    if (facts.installed(family)) list += "'" + std::string(family) + "', ";
  }
  if (facts.system_font_of_its_own) list += "system-ui, ";
  return list + "sans-serif";
}

// Lists rather than matches: a match would offer a substitute for a missing family, while the list
// stays empty.
bool font_family_installed(std::string_view family) {
  const Pattern pattern = family_pattern(family);
  const std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
      FcObjectSetBuild(FC_FAMILY, nullptr), FcObjectSetDestroy);
  // The current configuration, which FcFontList loads on first use.
  const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
      FcFontList(nullptr, pattern.get(), objects.get()), FcFontSetDestroy);
  return fonts != nullptr && fonts->nfont > 0;
}

bool families_match_one_face(std::string_view family, std::string_view other) {
  const auto face = best_face(family);
  // Two failed lookups do not count as one face, so system-ui then stays in the list.
  return face && face == best_face(other);
}

std::string default_font_style_sheet() {
  const PageFontFacts facts{font_family_installed,
                            !families_match_one_face("system-ui", "sans-serif")};
  return ":root { --default-font-family: " + default_font_list(facts) + "; }";
}

}  // namespace tarn_agent::platform
