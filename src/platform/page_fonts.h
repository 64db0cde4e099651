// The page's default font list without the named fonts this machine lacks. The page's style
// names "Segoe UI" and "Yu Gothic UI" before the system font; WebKit looks every name up for each
// size and weight the page draws, and a name that is not installed costs a whole fontconfig
// match each time (tens of milliseconds before the first frame). The window hands the page the
// list it would end up with anyway, as the custom property --default-font-family; the page's own
// style keeps the whole list as the fallback (ui/src/styles.css).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace tarn_agent::platform {

// The names the page's default list starts with, in order; the system font follows them.
inline constexpr std::array<std::string_view, 2> kNamedPageFonts = {"Segoe UI", "Yu Gothic UI"};

// The CSS value: each named font that `installed` accepts, quoted, then system-ui, sans-serif.
// Pure.
std::string default_font_list(const std::function<bool(std::string_view family)>& installed);

// A font of that family is installed (fontconfig, by family name without case). Thread-safe.
bool font_family_installed(std::string_view family);

// The user style sheet setting --default-font-family from the installed fonts. Reads
// fontconfig's configuration (a few milliseconds): any thread, once GTK has started.
std::string default_font_style_sheet();

}  // namespace tarn_agent::platform
