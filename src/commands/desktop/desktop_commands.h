// The desktop and help commands: installed font families, a terminal in a folder, showing a
// file or folder in the file manager, and the help sections. Each takes plain values and returns
// a value or one error text; all run on the calling thread and share no state.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "help/help_index.h"
#include "util/json/record.h"
#include "util/result.h"

namespace zor_core::help {
const json::Record<HelpSection>& json_record(const HelpSection*);
}  // namespace zor_core::help

namespace tarn_agent::commands::desktop {

inline constexpr std::string_view kNoFontFound = "no font found";
inline constexpr std::string_view kFontSourceFailed = "failed to access source";

// The programs open_terminal tries, in order.
inline constexpr std::array<const char*, 5> kTerminals{"x-terminal-emulator", "gnome-terminal",
                                                       "konsole", "xfce4-terminal", "xterm"};

// Every installed font family (fontconfig), named in the user's language (LC_ALL, LC_MESSAGES,
// LANG), else in English, else by its first name; byte order, no repeats.
zor_core::Result<std::vector<std::string>, std::string> list_fonts();
// The language tag list_fonts prefers, from the environment ("ja_JP.UTF-8" gives "ja-jp").
std::string user_font_language();

// Starts the first terminal of kTerminals that starts, detached, in the folder. The error is the
// system's text of the last attempt.
zor_core::Result<void, std::string> open_terminal(const std::filesystem::path& folder);

// A folder: FileManager1 ShowFolders; a file or a missing path: ShowItems of its URI, which shows
// the containing folder with the item selected. Without the service, xdg-open of the folder (a
// file's parent folder: a file is never given to xdg-open, which may run it). Only a failure to
// start is reported. The page's command calls this for any path, without the agent's path guard.
zor_core::Result<void, std::string> reveal_path(const std::filesystem::path& path);

// Help sections of the index; without an index: [] and null.
struct HelpSectionEntry {
  std::string id;
  std::string title;
};
// The reply forms: {id, title} and {id, title, text}.
const zor_core::json::Record<HelpSectionEntry>& json_record(const HelpSectionEntry*);
zor_core::help::HelpResult<std::vector<HelpSectionEntry>> list_help_sections(
    zor_core::help::HelpIndex* index);
zor_core::help::HelpResult<std::optional<zor_core::help::HelpSection>> get_help_section(
    zor_core::help::HelpIndex* index, std::string_view id);
zor_core::help::HelpResult<std::optional<std::string>> resolve_help_section(
    zor_core::help::HelpIndex* index, std::string_view query);

}  // namespace tarn_agent::commands::desktop
