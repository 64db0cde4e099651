/*
 * Serves the page's desktop needs on Linux: font names through fontconfig, a terminal in a folder,
 * a path shown in the file manager, and lookups in the help index. Revealing a path tries the file
 * manager over D-Bus first and spawns xdg-open if no such service answers; terminals are spawned
 * by the same detached helper. Font names are picked by the user's language, read from the locale
 * variables. Failures come back as values, with text for the user in the desktop functions. The C
 * library objects are freed by hand, so every early return must release what it holds.
 */
#include "commands/desktop/desktop_commands.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "util/text.h"

// Passed to posix_spawnp so that the child gets this process's environment.
extern char** environ;

namespace zor_core::help {

// The pointer parameter only selects the overload by type and is not read. The record is built
// once, on the first call.
const json::Record<HelpSection>& json_record(const HelpSection*) {
  static const json::Record<HelpSection> record{
      "HelpSection",
      "",
      {json::required("id", &HelpSection::id), json::required("title", &HelpSection::title),
       json::required("text", &HelpSection::text)}};
  return record;
}

}  // namespace zor_core::help

namespace tarn_agent::commands::desktop {
namespace fs = std::filesystem;

// Carries id and title but no text: the list names the sections, and get_help_section fetches the
// text of one.
const zor_core::json::Record<HelpSectionEntry>& json_record(const HelpSectionEntry*) {
  static const zor_core::json::Record<HelpSectionEntry> record{
      "HelpSectionEntry",
      "",
      {zor_core::json::required("id", &HelpSectionEntry::id),
       zor_core::json::required("title", &HelpSectionEntry::title)}};
  return record;
}

namespace {

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Brings locale names and font language tags to one form: "ja_JP.UTF-8" becomes "ja-jp" and
// "sr_RS@latin" becomes "sr-rs". The cast to unsigned char is needed because std::tolower is
// undefined for negative values.
std::string lower_tag(std::string_view text) {
  std::string tag;
  for (const char c : text) {
    if (c == '.' || c == '@') break;
    tag += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return tag;
}

// `wanted` must already be in lower_tag's form, as only the font's tag is converted here. For
// "ja-jp" both "ja-JP" and "ja" match; for "zh-cn" the tag "zh-tw" does not. The fallback works
// one way: a wanted "ja" does not match "ja-jp".
bool language_matches(std::string_view font_lang, std::string_view wanted) {
  const std::string lang = lower_tag(font_lang);
  if (lang == wanted) return true;
  const std::string primary(wanted.substr(0, wanted.find('-')));
  return lang == primary;
}

// The family name of one font pattern by language preference; nullopt when it has none.
std::optional<std::string> family_name(FcPattern* font, const std::string& language) {
  std::optional<std::string> first, english, preferred;
  for (int i = 0;; ++i) {
    FcChar8* family = nullptr;
    // Names are read by index until one is missing, which is how the end of the list shows.
    if (FcPatternGetString(font, FC_FAMILY, i, &family) != FcResultMatch) break;
    FcChar8* lang = nullptr;
    // Fontconfig keeps names and their languages as parallel lists, so index i of one belongs to
    // index i of the other. A name without a language can still become `first`.
    const bool has_lang = FcPatternGetString(font, FC_FAMILYLANG, i, &lang) == FcResultMatch;
    const std::string name(reinterpret_cast<const char*>(family));
    if (!first) first = name;
    if (has_lang) {
      const std::string_view tag(reinterpret_cast<const char*>(lang));
      if (!preferred && !language.empty() && language_matches(tag, language)) preferred = name;
      if (!english && language_matches(tag, "en-us")) english = name;
    }
  }
  // The user's language wins, then English, then whatever name the font lists first.
  if (preferred) return preferred;
  if (english) return english;
  return first;
}

// Spawns the program detached (own session, stdin/stdout/stderr on /dev/null) with its working
// folder set; the child is reaped in the background.
zor_core::Result<void, std::string> spawn_detached(const char* program,
                                                   const std::vector<std::string>& args,
                                                   const fs::path* cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Changes the folder in the child alone; this process keeps its own. Without `cwd` the child
  // inherits the current one.
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  // argv borrows the strings of `program` and `args`, which live until the spawn call returns. The
  // list must end with a null pointer.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Searches PATH for the program. The error number is the return value, not errno; with glibc a
  // program that cannot be executed is reported here too, which lets open_terminal move on to the
  // next one.
  const int result = posix_spawnp(&pid, program, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (result != 0) return errno_text(result);
  // Reaped by the main loop when it ends, so it leaves no zombie and no thread waits for it.
  g_child_watch_add(
      pid, [](GPid, gint, gpointer) {}, nullptr);
  return {};
}

// The difference between the two failures decides what reveal_path does next: kNoService lets it
// fall back to xdg-open, kFailed ends it with the error text.
enum class CallOutcome { kDone, kNoService, kFailed };

// Sends one `method` call with a single URI to the file manager service and waits for the answer.
// `error_text` is set only when the call itself was made and failed, not when no bus could be
// reached.
CallOutcome call_file_manager(const char* method, const std::string& uri, std::string& error_text) {
  // A connection of its own per call: the shared one would end the process if the bus went.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus =
      address
          ? g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error)
          : nullptr;
  // g_free accepts null, so this also covers a failed address lookup.
  g_free(address);
  if (!bus) {
    if (error) g_error_free(error);
    return CallOutcome::kNoService;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  // Blocks the calling thread for at most 10,000 ms, ten seconds. The call takes over the floating
  // parameter tuple, so nothing here frees it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  // The connection is private to this call, so it is closed and released before the result is
  // looked at; `reply` and `error` do not depend on it.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return CallOutcome::kDone;
  }
  // Both tests read `error`, so they come before it is freed. Other errors, a timeout among them,
  // count as kFailed.
  const bool no_service = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  error_text = error && error->message ? error->message : "the file manager call failed";
  if (error) g_error_free(error);
  return no_service ? CallOutcome::kNoService : CallOutcome::kFailed;
}

}  // namespace

std::string user_font_language() {
  // The first variable that is set and not empty decides alone: LC_ALL=C gives no language even if
  // LANG is ja_JP.UTF-8.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      const std::string tag = lower_tag(value);
      // "C.UTF-8" is cut to "c" by lower_tag, so it counts as no language as well.
      if (tag == "c" || tag == "posix") return {};
      return tag;
    }
  }
  return {};
}

// Gives one name per family, sorted by bytes. Finding no name at all is an error, so a successful
// list is not empty.
zor_core::Result<std::vector<std::string>, std::string> list_fonts() {
  // A configuration of its own per call, so that the font set is read as it is now.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::string(kFontSourceFailed);
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, objects);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  if (!fonts) {
    FcConfigDestroy(config);
    return std::string(kFontSourceFailed);
  }
  const std::string language = user_font_language();
  std::set<std::string> names;  // byte order, no repeats
  for (int i = 0; i < fonts->nfont; ++i) {
    // Patterns without a family name are skipped, and styles of one family fall together in the
    // set.
    if (auto name = family_name(fonts->fonts[i], language)) names.insert(std::move(*name));
  }
  FcFontSetDestroy(fonts);
  FcConfigDestroy(config);
  if (names.empty()) return std::string(kNoFontFound);
  return std::vector<std::string>(names.begin(), names.end());
}

// Tries the terminals in the order of kTerminals and stops at the first that starts. If none does,
// the error of the last one tried is returned, or "no such file" if the list has no entry.
zor_core::Result<void, std::string> open_terminal(const fs::path& folder) {
  std::string last_error = errno_text(ENOENT);
  for (const char* terminal : kTerminals) {
    auto started = spawn_detached(terminal, {}, &folder);
    if (started) return {};
    last_error = started.error();
  }
  return last_error;
}

zor_core::Result<void, std::string> reveal_path(const fs::path& path) {
  std::error_code error;
  // A relative path is resolved against the current folder, and "/a/b/../c.txt" becomes
  // "/a/c.txt". The URI conversion below needs an absolute path.
  const fs::path absolute = fs::absolute(path, error).lexically_normal();
  // False for a missing path as well, which is then treated like a file.
  const bool folder = fs::is_directory(absolute, error);
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  if (uri) {
    std::string call_error;
    // ShowFolders opens the folder itself; ShowItems opens the parent with the item selected.
    const CallOutcome outcome =
        call_file_manager(folder ? "ShowFolders" : "ShowItems", uri, call_error);
    g_free(uri);
    if (outcome == CallOutcome::kDone) return {};
    // A service that is there but fails ends the attempt. Only a missing service, or a path with
    // no URI, goes on to xdg-open.
    if (outcome == CallOutcome::kFailed) return call_error;
  }
  // Only a folder is ever handed to xdg-open.
  fs::path target = folder ? absolute : absolute.parent_path();
  // The path is empty when it could not be made absolute; the root folder is shown then.
  if (target.empty()) target = "/";
  return spawn_detached("xdg-open", {target.string()}, nullptr);
}

zor_core::help::HelpResult<std::vector<HelpSectionEntry>> list_help_sections(
    zor_core::help::HelpIndex* index) {
  if (!index) return std::vector<HelpSectionEntry>{};
  auto titles = index->help_section_titles();
  if (!titles) return titles.error();
  std::vector<HelpSectionEntry> entries;
  entries.reserve(titles->size());
  // The ids and titles are moved out of the index's result, which is not used again.
  for (auto& [id, title] : *titles) entries.push_back({std::move(id), std::move(title)});
  return entries;
}

// Two levels of result: an error means the index failed, an empty optional that there is no index
// or it gave no section.
zor_core::help::HelpResult<std::optional<zor_core::help::HelpSection>> get_help_section(
    zor_core::help::HelpIndex* index, std::string_view id) {
  if (!index) return std::optional<zor_core::help::HelpSection>{};
  auto section = index->help_section_text(id);
  if (!section) return section.error();
  return std::move(*section);
}

// Turns a free query into a section id that get_help_section can take. Only the first hit counts;
// no hit or no index gives an empty optional.
zor_core::help::HelpResult<std::optional<std::string>> resolve_help_section(
    zor_core::help::HelpIndex* index, std::string_view query) {
  if (!index) return std::optional<std::string>{};
  auto hits = index->help_search(query, 1);
  if (!hits) return hits.error();
  if (hits->empty()) return std::optional<std::string>{};
  return std::optional<std::string>(hits->front().id);
}

}  // namespace tarn_agent::commands::desktop
