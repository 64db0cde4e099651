/*
 * Turns the listings, manifests and install records of the package managers into one flat vector
 * of InstalledPackage rows. list_installed_tools picks the sources: with a project it reads only
 * that folder's two manifests, otherwise it goes through the app-wide sources in a fixed order.
 * Each source's text goes to its own parser, which passes over entries it cannot use instead of
 * reporting them. Rows are appended without merging, so a package known to two sources appears
 * twice. No state is kept between calls.
 */
#include "infra/packages/installed_list.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "infra/packages/package_run.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "util/json/text_reader.h"
#include "util/text.h"
#include "util/text_lines.h"

namespace tarn_agent::infra::packages {
namespace fs = std::filesystem;
namespace ws = runtime_workspace;
namespace text = zor_core::text;

namespace {

// A CR before an LF goes; a final LF leaves one more, empty line.
constexpr text::LineSplit kListLines{text::CarriageReturn::kDroppedBeforeLineFeed, true};

std::optional<std::string> read_text(const fs::path& path) {
  std::error_code ec;
  // The error_code overload keeps a missing path or a denied lookup from throwing. Folders are
  // refused here too, while a link to a regular file is followed.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // For an empty file this sets failbit on out, which nothing checks, so the text is simply empty.
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string bytes = out.str();
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

// Both views point into the caller's text and must not outlive it. inner is none when there was no
// closing parenthesis to match, which differs from an empty inner as in "x ()".
struct Split {
  std::string_view main;
  std::optional<std::string_view> inner;
};

// "main (inner)": cut at the last " (" when the text ends with ")".
Split split_parenthesis(std::string_view line) {
  if (!line.empty() && line.back() == ')') {
    // The last " (" wins, so "a (b) (c)" gives main "a (b)" and inner "c".
    size_t open = line.rfind(" (");
    if (open != std::string_view::npos) {
      // For "ab (cd)" open is 2 and the size is 7: the inner part starts at 4 and has 7 - 1 - 4 =
      // 2 characters, which leaves out the closing ")".
      return {text::trim(line.substr(0, open)),
              text::trim(line.substr(open + 2, line.size() - 1 - (open + 2)))};
    }
  }
  return {text::trim(line), std::nullopt};
}

// Splits at runs of white space, decoding whole characters so that multi-byte spaces separate
// words too. The views point into s; empty or blank text gives no words.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t c = text::decode_next(s, pos);
    if (text::is_white_space(c)) continue;
    size_t end = pos;
    while (end < s.size()) {
      // next is a trial position. end moves on only when the decoded character belongs to the
      // word, so the white space after it stays outside the view.
      size_t next = end;
      if (text::is_white_space(text::decode_next(s, next))) break;
      end = next;
    }
    out.push_back(s.substr(start, end - start));
    pos = end;
  }
  return out;
}

// The row starts without executables; the callers that know the program files add them afterwards.
InstalledPackage row(PackageManager manager, PackageKind kind, std::string name,
                     std::optional<std::string> version) {
  return InstalledPackage{manager, kind, std::move(name), std::move(version), {}};
}

// Decides where the name in a dependency text ends: a version operator, a bracket or a space is
// not a name character. ASCII is settled by ranges; beyond it ICU's alphabetic property or a
// numeric value counts.
bool is_name_char(char32_t c) {
  if (c == '-' || c == '.' || c == '_') return true;
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE;
}

// Quotes of either kind go from both ends, however many there are and whether or not they pair up.
std::string strip_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  return std::string(s);
}

// Takes the file name without its last extension, so "bin/Tool.exe" gives "tool" and "a.b.exe"
// gives "a.b".
std::string file_stem_lower(std::string_view path_text) {
  fs::path path{std::string(path_text)};
  std::string stem =
      path.filename().has_extension() ? path.stem().string() : path.filename().string();
  // A text ending in a slash has an empty file name; the whole text then stands in for it.
  if (stem.empty()) stem = std::string(path_text);
  return text::to_lower_ascii(stem);
}

}  // namespace

// Tool lines open a row and the "- " lines after them fill it. "ruff v0.4 (/t/ruff)" followed by
// "- ruff (/b/ruff)" gives name "ruff", version "0.4" and the executable "/b/ruff".
std::vector<InstalledPackage> parse_uv_tool_list(std::string_view all) {
  std::vector<InstalledPackage> rows;
  for (std::string_view line : text::split_lines(all, kListLines)) {
    line = text::trim_end(line);
    if (line.size() > 1 && line[0] == '-' && line[1] == ' ') {
      Split split = split_parenthesis(line.substr(2));
      // rows.back() needs a row, so a program line before the first tool is dropped, as is one
      // without a path in parentheses.
      if (split.inner && !rows.empty()) rows.back().executables.emplace_back(*split.inner);
      continue;
    }
    if (line.empty()) continue;
    size_t pos = 0;
    // A tool line starts at the margin; an indented line is passed over.
    if (text::is_white_space(text::decode_next(line, pos))) continue;
    std::vector<std::string_view> parts = words(split_parenthesis(line).main);
    // Asking for "v" and a digit in the second word keeps ordinary sentences in the output from
    // becoming rows. The "v" itself is not stored.
    if (parts.size() >= 2 && parts[1].size() >= 2 && parts[1][0] == 'v' && parts[1][1] >= '0' &&
        parts[1][1] <= '9') {
      rows.push_back(row(PackageManager::kUv, PackageKind::kCli, std::string(parts[0]),
                         std::string(parts[1].substr(1))));
    }
  }
  return rows;
}

std::vector<InstalledPackage> parse_pnpm_list(std::string_view all) {
  auto parsed = zor_core::json::parse_value(all);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<InstalledPackage> rows;
  for (const nlohmann::json& element : *parsed) {
    if (!element.is_object()) continue;
    auto deps = element.find("dependencies");
    if (deps == element.end() || !deps->is_object()) continue;
    // nlohmann::json keeps object members sorted by name in byte order.
    for (auto it = deps->begin(); it != deps->end(); ++it) {
      std::optional<std::string> version;
      // A dependency without a string version still gives a row, only with no version.
      if (it->is_object()) {
        auto v = it->find("version");
        if (v != it->end() && v->is_string()) version = v->get<std::string>();
      }
      rows.push_back(row(PackageManager::kPnpm, PackageKind::kCli, it.key(), version));
    }
  }
  return rows;
}

// Works in two passes: the first cuts the list into pieces at commas, the second splits each piece
// into a name and the rest. From ["requests>=2.0", "rich"] come "requests" with version ">=2.0"
// and "rich" with none.
std::vector<InstalledPackage> parse_pyproject_dependencies(std::string_view all) {
  size_t at = all.find("dependencies");
  if (at == std::string_view::npos) return {};
  size_t open = all.find('[', at);
  if (open == std::string_view::npos) return {};
  std::vector<std::string_view> pieces;
  char quote = 0;
  size_t start = open + 1;
  size_t close = std::string_view::npos;
  for (size_t i = open + 1; i < all.size(); ++i) {
    char c = all[i];
    // Inside quotes commas and brackets are plain text, so "pkg[a,b]>=1" stays one piece and its
    // "]" does not end the list. Only the quote character that opened the string closes it.
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      pieces.push_back(all.substr(start, i - start));
      start = i + 1;
    } else if (c == ']') {
      close = i;
      break;
    }
  }
  // An unclosed list gives no rows at all, not even for the pieces gathered so far.
  if (close == std::string_view::npos) return {};
  // The last entry has no comma after it. For an empty list or after a trailing comma this piece
  // is blank and is skipped below.
  pieces.push_back(all.substr(start, close - start));
  std::vector<InstalledPackage> rows;
  for (std::string_view piece : pieces) {
    std::string cleaned(text::trim(strip_quotes(text::trim(piece))));
    if (cleaned.empty()) continue;
    size_t pos = 0;
    size_t name_end = 0;
    // name_end is a byte offset just past the last name character. For "pkg[a]>=1" it is 3, so the
    // name is "pkg" and "[a]>=1" is kept as the version text.
    while (pos < cleaned.size()) {
      size_t next = pos;
      if (!is_name_char(text::decode_next(cleaned, next))) break;
      pos = next;
      name_end = pos;
    }
    if (name_end == 0) continue;
    std::string rest(text::trim(std::string_view(cleaned).substr(name_end)));
    rows.push_back(row(PackageManager::kUv, PackageKind::kLibrary, cleaned.substr(0, name_end),
                       rest.empty() ? std::nullopt : std::optional<std::string>(rest)));
  }
  return rows;
}

std::vector<InstalledPackage> parse_package_json(std::string_view all) {
  auto parsed = zor_core::json::parse_ordered_value(all);
  if (!parsed || !parsed->is_object()) return {};
  std::vector<InstalledPackage> rows;
  for (const char* member : {"dependencies", "devDependencies"}) {
    auto deps = parsed->find(member);
    if (deps == parsed->end() || !deps->is_object()) continue;
    for (auto it = deps->begin(); it != deps->end(); ++it) {
      std::optional<std::string> version;
      // A value that is not a string leaves the version empty but keeps the row.
      if (it->is_string()) version = it->get<std::string>();
      rows.push_back(row(PackageManager::kPnpm, PackageKind::kLibrary, it.key(), version));
    }
  }
  // Stability matters for a name in both groups: its dependencies row stays ahead of its
  // devDependencies row. The order is by bytes, so capitals come before small letters.
  std::stable_sort(
      rows.begin(), rows.end(),
      [](const InstalledPackage& a, const InstalledPackage& b) { return a.name < b.name; });
  return rows;
}

// First pairs each key with the whole text of its list, then turns the pairs into rows. "ripgrep
// 13.0.0 (src)" = ["rg"] gives name "ripgrep", version "13.0.0" and the executable "rg" under
// bin_dir.
std::vector<InstalledPackage> parse_cargo_record(std::string_view all, const fs::path& bin_dir) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::optional<std::pair<std::string, std::string>> open;
  for (std::string_view line : text::split_lines(all, kListLines)) {
    // While a list is open, each line belongs to its value and is not searched for a key. The line
    // holding "]" completes the pair.
    if (open) {
      open->second += line;
      if (line.find(']') != std::string_view::npos) {
        pairs.push_back(std::move(*open));
        open.reset();
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = text::trim(line.substr(0, eq));
    while (!key.empty() && key.front() == '"') key.remove_prefix(1);
    while (!key.empty() && key.back() == '"') key.remove_suffix(1);
    if (key.empty() || key.front() == '[') continue;
    std::pair<std::string, std::string> pair{std::string(key), std::string(line.substr(eq + 1))};
    if (pair.second.find(']') != std::string::npos) {
      pairs.push_back(std::move(pair));
    } else {
      // The pair waits here for its "]". If the text ends first it never reaches pairs and gives
      // no row.
      open = std::move(pair);
    }
  }
  std::vector<InstalledPackage> rows;
  for (const auto& [key, value] : pairs) {
    std::vector<std::string_view> parts = words(key);
    // Name and version are both required; the words after them, such as the source, are not used.
    if (parts.size() < 2) continue;
    InstalledPackage r = row(PackageManager::kCargo, PackageKind::kCli, std::string(parts[0]),
                             std::string(parts[1]));
    size_t piece = 0;
    size_t start = 0;
    // Cuts the value at double quotes and counts the pieces from 0, so the odd ones lie inside
    // quotes: in ["a", "b"] pieces 1 and 3 are a and b. The i < value.size() test drops a string
    // whose closing quote is missing.
    for (size_t i = 0; i <= value.size(); ++i) {
      if (i == value.size() || value[i] == '"') {
        if (piece % 2 == 1 && i < value.size()) {
          r.executables.push_back(ws::path_text(bin_dir / value.substr(start, i - start)));
        }
        ++piece;
        start = i + 1;
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// Rows come in the order of the directory iterator, which is unspecified, so callers must not rely
// on it.
std::vector<InstalledPackage> scan_scoop_apps(const fs::path& apps, const fs::path& shims) {
  std::vector<InstalledPackage> rows;
  std::error_code ec;
  fs::directory_iterator it(apps, ec);
  if (ec) return rows;
  // increment(ec) is used because ++ could throw. After a read error the scan ends and the rows
  // found so far are kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name == "scoop") continue;
    // An app needs a readable manifest to be listed, but one that is not a JSON object still gives
    // a row with just the name.
    auto manifest = read_text(it->path() / "current" / "manifest.json");
    if (!manifest) continue;
    InstalledPackage r = row(PackageManager::kScoop, PackageKind::kCli, name, std::nullopt);
    auto parsed = zor_core::json::parse_value(*manifest);
    if (parsed && parsed->is_object()) {
      auto version = parsed->find("version");
      if (version != parsed->end() && version->is_string()) r.version = version->get<std::string>();
      std::vector<std::string> names;
      auto bin = parsed->find("bin");
      if (bin != parsed->end()) {
        if (bin->is_string()) {
          names.push_back(file_stem_lower(bin->get<std::string>()));
        } else if (bin->is_array()) {
          for (const nlohmann::json& entry : *bin) {
            if (entry.is_string()) {
              names.push_back(file_stem_lower(entry.get<std::string>()));
            } else if (entry.is_array() && !entry.empty() && entry[0].is_string()) {
              // An entry may be a list of a path and an alias. ["bin/Tool.exe", "T2"] looks for
              // the shim "t2", while ["bin/Tool.exe"] falls back to the file's stem, "tool".
              if (entry.size() > 1 && entry[1].is_string()) {
                names.push_back(text::to_lower_ascii(entry[1].get<std::string>()));
              } else {
                names.push_back(file_stem_lower(entry[0].get<std::string>()));
              }
            }
          }
        }
      }
      for (const std::string& program : names) {
        std::error_code exists_ec;
        if (fs::exists(shims / program, exists_ec))
          r.executables.push_back(ws::path_text(shims / program));
      }
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// Project rows are all libraries, and the early return means that no child process starts for
// them. App-wide, a source that yields nothing does not stop the ones after it.
std::vector<InstalledPackage> list_installed_tools(const std::optional<fs::path>& project,
                                                   const ws::RuntimeEnv& env) {
  std::vector<InstalledPackage> rows;
  auto append = [&rows](std::vector<InstalledPackage> more) {
    rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  };
  if (project) {
    if (auto manifest = read_text(*project / "package.json")) append(parse_package_json(*manifest));
    if (auto manifest = read_text(*project / "pyproject.toml")) {
      append(parse_pyproject_dependencies(*manifest));
    }
    return rows;
  }
  if (auto out = run_and_capture(package_command("uv", {"tool", "list", "--show-paths"}), env)) {
    append(parse_uv_tool_list(*out));
  }
  if (auto out = run_and_capture(package_command("pnpm", {"list", "-g", "--json"}), env)) {
    std::vector<InstalledPackage> pnpm = parse_pnpm_list(*out);
    for (InstalledPackage& r : pnpm) {
      // The parsed listing carries no program paths, so each package is matched with a program of
      // its own name in pnpm_dir. A package whose program is named otherwise keeps an empty list.
      if (auto program = resolve_executable(env.workspace.pnpm_dir(), r.name))
        r.executables = {*program};
    }
    append(std::move(pnpm));
  }
  if (auto manifest = read_text(env.workspace.py_dir() / "pyproject.toml")) {
    append(parse_pyproject_dependencies(*manifest));
  }
  if (auto record = read_text(env.workspace.cargo_dir() / ".crates.toml")) {
    append(parse_cargo_record(*record, env.workspace.cargo_dir() / "bin"));
  }
  append(scan_scoop_apps(env.workspace.scoop_dir() / "apps", env.workspace.scoop_dir() / "shims"));
  return rows;
}

}  // namespace tarn_agent::infra::packages
