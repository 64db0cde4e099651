/*
 * Turns a folder of Markdown files into a list of skills. Each directory entry is reduced to a
 * candidate path, which is resolved, checked to lie in the folder, read, split at its fences and
 * parsed through a YAML event handler that keeps two fields. A file that fails a step is dropped
 * and the scan goes on. The order matters: the place is checked before the file is read, and a
 * name is claimed only after a full parse, so a broken file cannot take it from a good one.
 */
#include "agent/skills.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_set>

#include "tools/path_guard.h"
#include "util/file_read.h"
#include "util/log.h"
#include "util/text.h"
#include "util/yaml_events.h"

namespace zor_core::agent {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "zor_core::agent::skills";
constexpr std::string_view kNoFrontmatterText = "SKILL.md に frontmatter がありません";
constexpr std::string_view kYamlErrorPrefix = "SKILL.md frontmatter のパースに失敗: ";
constexpr std::string_view kOpeningFence = "---\n";
// The leading break ties the fence to a line start and the trailing one to a whole line, so "----"
// does not close, nor does a "---" that ends the file without a line break.
constexpr std::string_view kClosingFence = "\n---\n";

// Every mapping's keys must differ, at any depth; aliases read as what their anchors hold.
class FrontmatterReader : public yaml::Handler {
 public:
  std::optional<std::string> field(std::string_view key) const {
    auto it = fields_.find(std::string(key));
    if (it == fields_.end()) return std::nullopt;
    return it->second;
  }

  // Each handler method gives a problem text, which read_frontmatter turns into a kYaml error, or
  // none when it accepts the event.
  std::optional<std::string> on_root(const yaml::Node& root) override {
    if (root.kind == yaml::Kind::kMapping) return std::nullopt;
    return fmt::format("expected a mapping with `name` and `description`, found {} at {}",
                       yaml::kind_name(root.kind), yaml::at(root.mark));
  }

  // Keys are compared within their own mapping, told apart by its number: `a` may stand in two
  // mappings but not twice in one. Keys that are neither text nor null are not compared.
  std::optional<std::string> on_key(const yaml::Node& key, size_t mapping) override {
    if (key.kind != yaml::Kind::kText && key.kind != yaml::Kind::kNull) return std::nullopt;
    if (keys_.insert({mapping, key.text}).second) return std::nullopt;
    return fmt::format("duplicate key `{}` at {}", key.text, yaml::at(key.mark));
  }

  std::optional<std::string> on_root_entry(const yaml::Node& key,
                                           const yaml::Node& value) override {
    if (key.kind != yaml::Kind::kText || (key.text != "name" && key.text != "description")) {
      return std::nullopt;
    }
    // The kind is checked only for the two wanted fields, so a list under another key passes while
    // a list under `name` is an error.
    if (value.kind != yaml::Kind::kText) {
      return fmt::format("`{}` must be text, found {} at {}", key.text, yaml::kind_name(value.kind),
                         yaml::at(value.mark));
    }
    fields_[key.text] = value.text;
    return std::nullopt;
  }

 private:
  std::set<std::pair<size_t, std::string>> keys_;
  std::map<std::string, std::string> fields_;
};

SkillFrontmatterError yaml_error(std::string message) {
  return SkillFrontmatterError{SkillFrontmatterError::Kind::kYaml, std::move(message)};
}

Result<std::pair<std::string, std::string>, SkillFrontmatterError> read_frontmatter(
    const std::string& source) {
  FrontmatterReader reader;
  if (auto problem = yaml::walk_events(source, yaml::Aliases::kExpand, reader)) {
    return yaml_error(std::move(*problem));
  }
  // An empty document reads as a mapping without fields.
  auto name = reader.field("name");
  // `name` is looked for first, so front matter lacking both fields reports only `name`.
  if (!name) return yaml_error("missing field `name`");
  auto description = reader.field("description");
  if (!description) return yaml_error("missing field `description`");
  return std::pair{std::move(*name), std::move(*description)};
}

// Drops a CR only when an LF follows; a lone CR stays. "a\r\nb\rc" becomes "a\nb\rc".
std::string replace_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Extension "md" exactly, by the usual rule: the text after the last dot, where a name whose
// only dot is its first character has none.
bool has_md_extension(const std::string& name) {
  // "a.md" has its dot at 1 and passes; ".md" has it at 0 and does not, nor do "a.MD" and
  // "a.md.txt".
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "md") == 0;
}

std::optional<fs::path> candidate_of(const fs::directory_entry& entry) {
  std::error_code ec;
  // Looks at the entry itself without following it, so a link is seen as a link and skipped
  // whatever it points to.
  const fs::file_status status = entry.symlink_status(ec);
  if (ec || fs::is_symlink(status)) return std::nullopt;
  if (fs::is_directory(status)) {
    fs::path skill = entry.path() / "SKILL.md";
    // This check does follow links, so a linked SKILL.md in a real sub-folder becomes a candidate;
    // discover_skills then resolves it and tests where it lies. Deeper folders are not searched.
    if (fs::is_regular_file(skill, ec)) return skill;
    return std::nullopt;
  }
  if (fs::is_regular_file(status) && has_md_extension(entry.path().filename().string())) {
    return entry.path();
  }
  return std::nullopt;
}

struct ReadError {
  std::string message;
};

Result<std::string, ReadError> read_utf8_file(const fs::path& path) {
  auto read = files::read_small_file(path);
  if (!read) return ReadError{read.error().display()};
  std::string bytes = std::move(*read);
  if (!text::is_valid_utf8(bytes)) return ReadError{"the file is not valid UTF-8"};
  return bytes;
}

}  // namespace

nlohmann::ordered_json to_json(const SkillSummary& summary) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json keeps the order of insertion; the plain json type would sort `description` first.
  out["name"] = summary.name;
  out["description"] = summary.description;
  return out;
}

std::string SkillFrontmatterError::display() const {
  if (kind == Kind::kNoFrontmatter) return std::string(kNoFrontmatterText);
  return std::string(kYamlErrorPrefix) + message;
}

Result<ParsedSkill, SkillFrontmatterError> parse_skill_frontmatter(std::string_view text) {
  // Owns the text that `rest` points into, so the results are copied into strings before it goes.
  const std::string normalised = replace_crlf(text);
  // The fence must be the very first bytes: a blank line or a byte order mark before it counts as
  // no front matter.
  if (!std::string_view(normalised).starts_with(kOpeningFence)) {
    return SkillFrontmatterError{SkillFrontmatterError::Kind::kNoFrontmatter, {}};
  }
  const std::string_view rest = std::string_view(normalised).substr(kOpeningFence.size());
  // The first closing fence wins; later "---" lines belong to the body. For "---\nname:
  // a\ndescription: b\n---\nBody\n", `rest` starts at "name", `close` is 22, and the body starts 5
  // further on, at 27.
  const size_t close = rest.find(kClosingFence);
  if (close == std::string_view::npos) {
    return SkillFrontmatterError{SkillFrontmatterError::Kind::kNoFrontmatter, {}};
  }
  TRY(auto fields, read_frontmatter(std::string(rest.substr(0, close))));
  return ParsedSkill{std::move(fields.first), std::move(fields.second),
                     std::string(text::trim(rest.substr(close + kClosingFence.size())))};
}

std::vector<SkillEntry> discover_skills(const fs::path& folder) {
  std::vector<SkillEntry> skills;
  std::error_code ec;
  // Resolved once up front, so the containment test below compares two canonical paths even when
  // the folder itself is reached through a link.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return skills;
  fs::directory_iterator it(root, ec);
  if (ec) return skills;
  std::unordered_set<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A listing that fails midway ends the scan and keeps the skills found so far.
    if (ec) break;
    auto candidate = candidate_of(*it);
    if (!candidate) continue;
    const fs::path path = fs::canonical(*candidate, ec);
    // Only this candidate is lost, for instance one removed since it was listed.
    if (ec) {
      ec.clear();
      continue;
    }
    const std::string shown = text::lossy_utf8(path.native());
    if (!tools::path_is_within(path, root)) {
      log::warn(kLogTarget, "skill file is outside skills directory, skipping",
                {log::text("path", shown)});
      continue;
    }
    auto text = read_utf8_file(path);
    if (!text) {
      log::warn(kLogTarget, "failed to read skill file",
                {log::text("path", shown), log::text("error", text.error().message)});
      continue;
    }
    auto parsed = parse_skill_frontmatter(*text);
    if (!parsed) {
      log::warn(kLogTarget, "failed to parse skill frontmatter, skipping",
                {log::text("path", shown), log::text("error", parsed.error().display())});
      continue;
    }
    // The set takes a copy of the name, which leaves the original to be moved into the entry
    // below.
    if (!names.insert(parsed->name).second) {
      log::warn(kLogTarget, "duplicate skill name, skipping",
                {log::text("name", parsed->name), log::text("path", shown)});
      continue;
    }
    skills.push_back(
        SkillEntry{std::move(parsed->name), std::move(parsed->description), path, std::nullopt});
  }
  return skills;
}

}  // namespace zor_core::agent
