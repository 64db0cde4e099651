#include "platform/page_fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace tarn_agent::platform {

std::string default_font_list(const std::function<bool(std::string_view family)>& installed) {
  std::string list;
  for (std::string_view family : kNamedPageFonts) {
    if (installed(family)) list += "'" + std::string(family) + "', ";
  }
  return list + "system-ui, sans-serif";
}

bool font_family_installed(std::string_view family) {
  const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(),
                                                                        FcPatternDestroy);
  const std::string name(family);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  const std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
      FcObjectSetBuild(FC_FAMILY, nullptr), FcObjectSetDestroy);
  // The current configuration, which FcFontList loads on first use.
  const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
      FcFontList(nullptr, pattern.get(), objects.get()), FcFontSetDestroy);
  return fonts != nullptr && fonts->nfont > 0;
}

std::string default_font_style_sheet() {
  return ":root { --default-font-family: " + default_font_list(font_family_installed) + "; }";
}

}  // namespace tarn_agent::platform
