/*
 * Finds the nearest `.env`, checks who owns it, reads it and turns its lines into names and
 * values. load_dotenv drives the steps: find_dotenv climbs the folders, dotenv_owner_refusal is
 * asked during the read, and parse_dotenv splits the text and expands references through a lookup
 * passed in, so the parser itself does not touch the environment. The parser keeps each entry it
 * could read; load_dotenv then filters out repeated, protected and already set names. What is left
 * goes to the program's own lookups and back to the caller, with a hash of the bytes.
 */
#include "app/dotenv.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <system_error>

#include "infra/own_variables.h"
#include "infra/settings/settings_file.h"
#include "util/file_read.h"

namespace tarn_agent::app {
namespace {

namespace fs = std::filesystem;

// The carriage return counts as white space, so lines ending in CRLF lose it when trimmed. A
// newline cannot occur here because parse_dotenv has already split on it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.'; }
// Names inside $NAME and ${NAME}: no dot, so "$HOME.bak" reads HOME.
bool is_ref_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

using Lookup = std::function<std::optional<std::string>(std::string_view)>;

// Expands one `$` reference at value[i] (value[i] == '$'); false when `${` is not closed.
bool expand_reference(std::string_view value, std::size_t& i, const Lookup& lookup,
                      std::string& out) {
  // On success i ends just past the reference, so the caller goes on from there without stepping
  // itself. For "a${B}c" with i = 1, start is 2, close is 4, the name is "B" and i becomes 5, the
  // "c". On failure i and out are unchanged.
  std::size_t start = i + 1;
  std::string_view name;
  if (start < value.size() && value[start] == '{') {
    const std::size_t close = value.find('}', start + 1);
    if (close == std::string_view::npos) return false;
    name = value.substr(start + 1, close - start - 1);
    i = close + 1;
  } else {
    std::size_t end = start;
    while (end < value.size() && is_ref_char(value[end])) ++end;
    if (end == start) {  // a lone "$" stays
      out += '$';
      i = start;
      return true;
    }
    name = value.substr(start, end - start);
    i = end;
  }
  // An unset name adds nothing. The value found is appended as it is and not scanned again, so a
  // "$" inside it stays a plain character.
  if (auto found = lookup(name)) out += *found;
  return true;
}

// The value text after "=", up to the end of the line; nothing when it does not read.
std::optional<std::string> read_value(std::string_view raw, const Lookup& lookup) {
  std::string_view value = trim(raw);
  std::string out;
  // "NAME=" is a valid line that sets an empty value; only nullopt means that the line did not
  // read.
  if (value.empty()) return out;
  if (value.front() == '\'') {
    const std::size_t close = value.find('\'', 1);
    // The closing quote must be on the same line, as raw ends there.
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = trim(value.substr(close + 1));
    // After the closing quote only a comment may follow, and here the "#" needs no space before
    // it: 'a'#b gives a.
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    // No escapes and no expansion. For 'ab' close is 3, so two characters are taken from index 1.
    return std::string(value.substr(1, close - 1));
  }
  if (value.front() == '"') {
    std::size_t i = 1;
    for (;;) {
      // Checked on each round because both an escape and a reference can move i right to the end.
      if (i >= value.size()) return std::nullopt;  // not closed on this line
      const char c = value[i];
      // An escaped quote is consumed by the branch below, so a quote met here is the closing one.
      if (c == '"') break;
      if (c == '\\') {
        if (i + 1 >= value.size()) return std::nullopt;
        const char e = value[i + 1];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case '\\':
          case '"':
          // An escaped dollar is added directly and so does not reach expand_reference.
          case '$':
          case '\'':
            out += e;
            break;
          default:
            // An unknown escape refuses the whole value, which makes parse_dotenv stop at this
            // line.
            return std::nullopt;
        }
        i += 2;
      } else if (c == '$') {
        if (!expand_reference(value, i, lookup, out)) return std::nullopt;
      } else {
        out += c;
        ++i;
      }
    }
    std::string_view rest = trim(value.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return out;
  }
  // Unquoted: a comment starts at a '#' after white space.
  for (std::size_t i = 1; i < value.size(); ++i) {
    // The white space test keeps a "#" inside a word: in "a#b #c" the one at index 1 follows "a"
    // and stays, the one at index 4 follows a space, and the value becomes "a#b".
    if (value[i] == '#' && is_space(value[i - 1])) {
      value = trim(value.substr(0, i));
      break;
    }
  }
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    // Quotes and backslashes are refused in an unquoted value, so a"b" does not read. The comment
    // was cut off before this loop, so it may contain them.
    if (c == '"' || c == '\'' || c == '\\') return std::nullopt;
    if (c == '$') {
      if (!expand_reference(value, i, lookup, out)) return std::nullopt;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

bool is_protected_variable(std::string_view name) {
  // Compared by exact case and whole name. Names that belong to a family are matched by the
  // prefixes below instead.
  static const std::set<std::string_view> kExact = {"PATH",
                                                    "LOCALAPPDATA",
                                                    "HOME",
                                                    "PYTHONPATH",
                                                    "PYTHONSTARTUP",
                                                    "PYTHONHOME",
                                                    "NODE_OPTIONS",
                                                    "NODE_PATH",
                                                    "PERL5OPT",
                                                    "PERL5LIB",
                                                    "PERLLIB",
                                                    "RUBYOPT",
                                                    "RUBYLIB",
                                                    "BASH_ENV",
                                                    "ENV",
                                                    "SHELLOPTS",
                                                    "PROMPT_COMMAND",
                                                    "IFS",
                                                    "ZDOTDIR",
                                                    "TMPDIR",
                                                    "GCONV_PATH",
                                                    "LOCPATH",
                                                    "NLSPATH",
                                                    "GLIBC_TUNABLES",
                                                    "HOSTALIASES",
                                                    "RESOLV_CONF",
                                                    "SSL_CERT_FILE",
                                                    "SSL_CERT_DIR",
                                                    "SSLKEYLOGFILE",
                                                    "CURL_CA_BUNDLE",
                                                    "CURL_HOME",
                                                    "MAGIC",
                                                    "TERMINFO",
                                                    "TERMINFO_DIRS",
                                                    "FONTCONFIG_FILE",
                                                    "FONTCONFIG_PATH",
                                                    "XCURSOR_PATH",
                                                    "XLOCALEDIR",
                                                    "DCONF_PROFILE",
                                                    "KRB5_CONFIG",
                                                    "KRB5CCNAME",
                                                    "CLASSPATH",
                                                    "JAVA_TOOL_OPTIONS",
                                                    "_JAVA_OPTIONS",
                                                    "JDK_JAVA_OPTIONS",
                                                    "LUA_PATH",
                                                    "LUA_CPATH",
                                                    "TCLLIBPATH",
                                                    "LADSPA_PATH",
                                                    "DBUS_SESSION_BUS_ADDRESS",
                                                    "DBUS_SYSTEM_BUS_ADDRESS",
                                                    "DISPLAY",
                                                    "WAYLAND_DISPLAY",
                                                    "XAUTHORITY",
                                                    "GNUTLS_SYSTEM_PRIORITY_FILE",
                                                    "NO_AT_BRIDGE",
                                                    "XMODIFIERS"};
  // Families that load code (modules, drivers, plug-ins, interpreters' start-up files) or move
  // where libraries find their data.
  static constexpr std::string_view kPrefixes[] = {
      "LD_",        "XDG_",     "GIO_",           "GTK_",       "GDK_",    "GST_",   "GI_",
      "GSETTINGS_", "OPENSSL_", "__EGL_",         "EGL_",       "LIBGL_",  "MESA_",  "VK_",
      "GBM_",       "DRI_",     "LIBVA_",         "VDPAU_",     "WEBKIT_", "JSC_",   "QT_",
      "PYTHON",     "GEM_",     "BUNDLE_",        "GIT_",       "ALSA_",   "PULSE_", "PIPEWIRE_",
      "SPA_",       "P11_KIT_", "MALLOC_",        "BASH_FUNC_", "NSS_",    "GCONV_", "AT_SPI_",
      "GLIB_",      "GVFS_",    "GNOME_KEYRING_", "SECRET_",    "XKB_"};
  if (kExact.contains(name)) return true;
  // A prefix covers each name that begins with it, and not all end in an underscore: "PYTHON" also
  // takes in PYTHONUNBUFFERED.
  for (std::string_view prefix : kPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

DotenvParse parse_dotenv(std::string_view text, const Lookup& lookup) {
  DotenvParse parsed;
  std::map<std::string, std::string, std::less<>> earlier;
  // The caller's lookup comes before the file's earlier lines, matching load_dotenv, where a
  // variable already set keeps its value. With A=1 and then B=$A, B is 1 only if the environment
  // has no A.
  const Lookup expand = [&](std::string_view name) -> std::optional<std::string> {
    if (auto found = lookup(name)) return found;
    if (auto it = earlier.find(name); it != earlier.end()) return it->second;
    return std::nullopt;
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline gives npos: the whole rest was taken as the line, and the text
    // is emptied to end the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // The space is part of the match, so "export=1" still sets a variable named export.
    if (line.starts_with("export ")) line = trim(line.substr(7));
    std::size_t n = 0;
    if (line.empty() || !is_name_start(line[0])) {
      parsed.complete = false;
      return parsed;
    }
    while (n < line.size() && is_name_char(line[n])) ++n;
    const std::string name(line.substr(0, n));
    std::string_view rest = trim(line.substr(n));
    // White space on either side of "=" is accepted: "A = 1" sets A to "1".
    if (rest.empty() || rest.front() != '=') {
      parsed.complete = false;
      return parsed;
    }
    auto value = read_value(rest.substr(1), expand);
    if (!value) {
      // The entries of earlier lines stay in the result; the caller learns of the stop only
      // through this flag.
      parsed.complete = false;
      return parsed;
    }
    // A later line sets a name that is already set: the first line's value holds.
    if (!is_protected_variable(name)) earlier.emplace(name, *value);
    // Repeated and protected names are added as well, since the caller reports names and does its
    // own filtering. The map above took its copy first, so the value can be moved out here.
    parsed.entries.push_back({name, std::move(*value)});
  }
  return parsed;
}

std::optional<fs::path> find_dotenv(const fs::path& start) {
  std::error_code error;
  // A relative start would run out of parents before reaching the root. The path is made absolute
  // without resolving links, so the climb follows the path as written.
  fs::path dir = fs::absolute(start, error);
  if (error) return std::nullopt;
  for (;;) {
    fs::path candidate = dir / kDotenvFileName;
    // The link itself is examined, not its target, so a dangling link counts as found and ends the
    // climb; the failure then shows up when the file is read. A candidate whose status cannot be
    // queried is passed over.
    if (fs::exists(fs::symlink_status(candidate, error))) return candidate;
    // False only at the root, whose own candidate has been tested by then.
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::optional<std::string> dotenv_owner_refusal(uid_t owner, std::optional<uid_t> link_owner,
                                                uid_t me) {
  const auto accepted = [me](uid_t uid) { return uid == me || uid == 0; };
  // The link's owner matters even if the target's is accepted, because whoever owns the link
  // chooses which file is read. With me 1000, a target of uid 1000 behind a link of uid 1001 is
  // refused, naming 1001.
  if (link_owner && !accepted(*link_owner)) {
    return fmt::format("a link owned by another user (uid {})", *link_owner);
  }
  if (!accepted(owner)) return fmt::format("owned by another user (uid {})", owner);
  return std::nullopt;
}

// Uses the real user id of the process, not the effective one.
DotenvOutcome load_dotenv(const fs::path& start) { return load_dotenv(start, ::getuid()); }

DotenvOutcome load_dotenv(const fs::path& start, uid_t me) {
  DotenvOutcome outcome;
  // Starts with no kept values, so the early returns below for a missing or unread file leave
  // nothing from a file in the program's lookups.
  infra::keep_own_variables({});
  outcome.file = find_dotenv(start);
  if (!outcome.file) return outcome;
  std::optional<uid_t> link_owner;
  // lstat describes the link and not its target. The link's owner has to be known before the read,
  // because the owner check called during it uses both.
  if (struct stat link{}; ::lstat(outcome.file->c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    link_owner = link.st_uid;
    std::error_code error;
    // The target is kept as the link stores it, so it may be a relative path. A failure here only
    // leaves link_target empty and does not stop the read.
    fs::path target = fs::read_symlink(*outcome.file, error);
    if (!error) outcome.link_target = std::move(target);
  }
  // Non-blocking, a regular file and capped: a folder, a pipe or /dev/zero in its place reads
  // as an unreadable file, not a wait. A file another user owns could choose what the user's
  // own lookups take, so it is not read at all.
  auto text = zor_core::files::read_small_file(
      *outcome.file, zor_core::files::kSmallFileCap,
      [&](uid_t owner) { return dotenv_owner_refusal(owner, link_owner, me); });
  if (!text) {
    outcome.unreadable = text.error().display();
    return outcome;
  }
  // Taken over the raw bytes before parsing, so a change in a comment changes it too, and a file
  // with a line that does not read still has one.
  outcome.fingerprint = infra::settings::sha256_hex(*text);
  // getenv needs a terminated string, which a string_view does not promise, hence the copy. A
  // variable set to an empty string counts as found.
  const DotenvParse parsed = parse_dotenv(*text, [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  });
  std::set<std::string> seen;
  for (const DotenvEntry& entry : parsed.entries) {
    // The first line of a name wins, as a variable already set keeps its value.
    if (!seen.insert(entry.name).second) continue;
    // Recorded before the filters below, so names also lists protected variables and those already
    // set, which values leaves out.
    outcome.names.push_back(entry.name);
    if (is_protected_variable(entry.name)) continue;
    // A value with a NUL byte cannot reach an environment; it is left out like a set variable.
    if (entry.value.find('\0') != std::string::npos) continue;
    // A variable set to an empty string is set too, and keeps that value.
    if (std::getenv(entry.name.c_str()) != nullptr) continue;
    outcome.values.emplace(entry.name, entry.value);
  }
  // Replaces the empty set from the start of the function, once the filters have run on the last
  // entry.
  infra::keep_own_variables(outcome.values);
  return outcome;
}

}  // namespace tarn_agent::app
