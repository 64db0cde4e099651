// The page's default font list without the fonts this machine lacks. The page's style names
// "Segoe UI" and "Yu Gothic UI", then system-ui, then sans-serif; WebKit looks every name up for
// each size and weight the page draws, and a name that finds no font of its own costs a whole
// fontconfig match each time (tens of milliseconds before the first frame). The window hands the
// page the list it would end up with anyway, as the custom property --default-font-family; the
// page's own style keeps the whole list as the fallback (ui/src/styles.css).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace tarn_agent::platform {

// The names the page's default list starts with, in order; the system font follows them.
inline constexpr std::array<std::string_view, 2> kNamedPageFonts = {"Segoe UI", "Yu Gothic UI"};

// What the list depends on: which named fonts are installed, and whether system-ui finds a font
// other than sans-serif's (where it does not, WebKit draws sans-serif's after looking up both).
struct PageFontFacts {
  std::function<bool(std::string_view family)> installed;
  bool system_font_of_its_own = true;
};

// The CSS value: each installed named font, quoted, then system-ui when it has a font of its own,
// then sans-serif. Pure.
std::string default_font_list(const PageFontFacts& facts);

// A font of that family is installed (fontconfig, by family name without case). Thread-safe.
bool font_family_installed(std::string_view family);

// Fontconfig's best match for both families is one face (the same file and index).
bool families_match_one_face(std::string_view family, std::string_view other);

// The user style sheet setting --default-font-family from the installed fonts. Reads
// fontconfig's configuration (a few milliseconds): any thread, once GTK has started.
std::string default_font_style_sheet();

}  // namespace tarn_agent::platform
