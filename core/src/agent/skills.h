// Skills: Markdown instruction sheets with a YAML front matter (`name`, `description`) that the
// agent loads on demand. discover_skills() scans one skills folder afresh on every call;
// parse_skill_frontmatter() splits one file into front matter and body. Both are synchronous,
// hold no state and are safe from any thread. Problems with single files are logged at WARN
// (target "zor_core::agent::skills") and the file is left out; the scan never fails.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zor_core::agent {

struct SkillEntry {
  std::string name;
  std::string description;
  std::filesystem::path path;  // canonical path of the skill file; use_skill reads it again
  // The file's text as the caller checked it (a skill trusted by the print of its bytes):
  // use_skill then gives this text and never reads the file again, so a file rewritten since
  // cannot reach the model. None: use_skill reads `path`.
  std::optional<std::string> checked_text;
};

// What the prompt templates see of a skill; the path never reaches a prompt.
struct SkillSummary {
  std::string name;
  std::string description;
};
// {"name": ..., "description": ...}, in that order.
nlohmann::ordered_json to_json(const SkillSummary& summary);

struct ParsedSkill {
  std::string name;
  std::string description;
  std::string body;  // Unicode white space trimmed from both ends
};

struct SkillFrontmatterError {
  enum class Kind { kNoFrontmatter, kYaml };
  Kind kind = Kind::kNoFrontmatter;
  std::string message;  // the YAML reader's message, for kYaml

  // "SKILL.md に frontmatter がありません" or "SKILL.md frontmatter のパースに失敗: {message}"
  std::string display() const;
};

// The skills of one folder in the order the file system lists them: each sub-folder's SKILL.md
// and each *.md file (extension compared case-sensitively). Links among the entries are skipped;
// a skill file whose canonical path lies outside the folder is skipped with a warning; within
// the folder the first file listed keeps a name. A folder that is missing or unreadable gives an
// empty list without a log line.
std::vector<SkillEntry> discover_skills(const std::filesystem::path& folder);

// Splits a skill file (LF or CR LF line ends). The text must begin with "---" and a line break
// and hold a later line "---" followed by a line break. The front matter must be a mapping with
// text values for `name` and `description`; other keys are ignored, a key given twice anywhere
// is an error. Never throws.
Result<ParsedSkill, SkillFrontmatterError> parse_skill_frontmatter(std::string_view text);

}  // namespace zor_core::agent
