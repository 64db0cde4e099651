#include "agent/skills.h"

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_set>

#include "agent/path_guard.h"
#include "util/log.h"
#include "util/text.h"

namespace zor_core::agent {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "zor_core::agent::skills";
constexpr std::string_view kNoFrontmatterText = "SKILL.md に frontmatter がありません";
constexpr std::string_view kYamlErrorPrefix = "SKILL.md frontmatter のパースに失敗: ";
constexpr std::string_view kOpeningFence = "---\n";
constexpr std::string_view kClosingFence = "\n---\n";
// The YAML text starts on the second line of the file; marks are reported as file lines.
constexpr int kFirstYamlLine = 2;

std::string at(const YAML::Mark& mark) {
  return fmt::format("line {}, column {}", mark.line + kFirstYamlLine, mark.column + 1);
}

// Reads the front matter from the parser's events rather than from a loaded node tree: the
// tree keeps only one of two equal keys, and aliases are not expanded here.
class FrontmatterReader : public YAML::EventHandler {
 public:
  // The first problem met, if any.
  const std::optional<std::string>& error() const { return error_; }
  std::optional<std::string> field(std::string_view key) const {
    auto it = fields_.find(std::string(key));
    if (it == fields_.end()) return std::nullopt;
    return it->second;
  }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    node(mark, Value{Kind::kNull, {}}, anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    node(mark, it == anchors_.end() ? Value{Kind::kNull, {}} : it->second, 0);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    node(mark, Value{Kind::kText, value}, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    node(mark, Value{Kind::kSequence, {}}, anchor);
    frames_.push_back(Frame{false, {}, true, {}});
  }
  void OnSequenceEnd() override { frames_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    node(mark, Value{Kind::kMapping, {}}, anchor);
    frames_.push_back(Frame{true, {}, true, {}});
  }
  void OnMapEnd() override { frames_.pop_back(); }

 private:
  enum class Kind { kNull, kText, kSequence, kMapping };
  struct Value {
    Kind kind;
    std::string text;
  };
  struct Frame {
    bool mapping;
    std::set<std::string> keys;
    bool expect_key;
    std::optional<std::string> key;  // the key whose value comes next
  };

  static std::string_view kind_name(Kind kind) {
    switch (kind) {
      case Kind::kNull:
        return "null";
      case Kind::kText:
        return "text";
      case Kind::kSequence:
        return "a sequence";
      case Kind::kMapping:
        return "a mapping";
    }
    return "?";
  }

  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }

  // Every node passes here before a container's frame is pushed, so frames_.back() is the
  // container that holds it.
  void node(const YAML::Mark& mark, const Value& value, YAML::anchor_t anchor) {
    if (anchor != 0) anchors_[anchor] = value;
    if (frames_.empty()) {
      if (value.kind != Kind::kMapping) {
        fail(fmt::format("expected a mapping with `name` and `description`, found {} at {}",
                         kind_name(value.kind), at(mark)));
      }
      return;
    }
    Frame& frame = frames_.back();
    if (!frame.mapping) return;
    if (frame.expect_key) {
      frame.expect_key = false;
      frame.key.reset();
      if (value.kind == Kind::kText || value.kind == Kind::kNull) {
        if (!frame.keys.insert(value.text).second) {
          fail(fmt::format("duplicate key `{}` at {}", value.text, at(mark)));
        }
        frame.key = value.text;
      }
      return;
    }
    frame.expect_key = true;
    const bool root = frames_.size() == 1;
    if (!root || !frame.key || (*frame.key != "name" && *frame.key != "description")) return;
    if (value.kind != Kind::kText) {
      fail(fmt::format("`{}` must be text, found {} at {}", *frame.key, kind_name(value.kind),
                       at(mark)));
      return;
    }
    fields_[*frame.key] = value.text;
  }

  std::vector<Frame> frames_;
  std::map<YAML::anchor_t, Value> anchors_;
  std::map<std::string, std::string> fields_;
  std::optional<std::string> error_;
};

SkillFrontmatterError yaml_error(std::string message) {
  return SkillFrontmatterError{SkillFrontmatterError::Kind::kYaml, std::move(message)};
}

Result<std::pair<std::string, std::string>, SkillFrontmatterError> read_frontmatter(
    const std::string& yaml) {
  FrontmatterReader reader;
  try {
    std::istringstream in(yaml);
    YAML::Parser parser(in);
    parser.HandleNextDocument(reader);  // only the first document counts
  } catch (const YAML::Exception& e) {
    if (reader.error()) return yaml_error(*reader.error());
    return yaml_error(fmt::format("{} at {}", e.msg, at(e.mark)));
  } catch (const std::exception& e) {
    return yaml_error(e.what());
  }
  if (reader.error()) return yaml_error(*reader.error());
  // An empty document reads as a mapping without fields.
  auto name = reader.field("name");
  if (!name) return yaml_error("missing field `name`");
  auto description = reader.field("description");
  if (!description) return yaml_error("missing field `description`");
  return std::pair{std::move(*name), std::move(*description)};
}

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
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "md") == 0;
}

std::optional<fs::path> candidate_of(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  if (ec || fs::is_symlink(status)) return std::nullopt;
  if (fs::is_directory(status)) {
    fs::path skill = entry.path() / "SKILL.md";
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadError{std::strerror(errno)};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return ReadError{"read failed"};
  if (!text::is_valid_utf8(bytes)) return ReadError{"the file is not valid UTF-8"};
  return bytes;
}

}  // namespace

nlohmann::ordered_json to_json(const SkillSummary& summary) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = summary.name;
  out["description"] = summary.description;
  return out;
}

std::string SkillFrontmatterError::display() const {
  if (kind == Kind::kNoFrontmatter) return std::string(kNoFrontmatterText);
  return std::string(kYamlErrorPrefix) + message;
}

Result<ParsedSkill, SkillFrontmatterError> parse_skill_frontmatter(std::string_view text) {
  const std::string normalised = replace_crlf(text);
  if (!std::string_view(normalised).starts_with(kOpeningFence)) {
    return SkillFrontmatterError{SkillFrontmatterError::Kind::kNoFrontmatter, {}};
  }
  const std::string_view rest = std::string_view(normalised).substr(kOpeningFence.size());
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
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return skills;
  fs::directory_iterator it(root, ec);
  if (ec) return skills;
  std::unordered_set<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    auto candidate = candidate_of(*it);
    if (!candidate) continue;
    const fs::path path = fs::canonical(*candidate, ec);
    if (ec) {
      ec.clear();
      continue;
    }
    const std::string shown = text::lossy_utf8(path.native());
    if (!path_is_within(path, root)) {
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
    if (!names.insert(parsed->name).second) {
      log::warn(kLogTarget, "duplicate skill name, skipping",
                {log::text("name", parsed->name), log::text("path", shown)});
      continue;
    }
    skills.push_back(SkillEntry{std::move(parsed->name), std::move(parsed->description), path});
  }
  return skills;
}

}  // namespace zor_core::agent
