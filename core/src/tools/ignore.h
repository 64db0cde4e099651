// Ignore rules in the syntax of .gitignore files, and single globs in the same syntax (with
// alternatives in braces) for the walk's override. Pure: text in, matchers out; no I/O.
// Compiled values are immutable and safe to share between threads.
//
// Syntax, as git reads it: "*" and "?" never match "/"; "[...]" classes ("!" or "^" negates,
// ranges, [:alpha:] and the other POSIX classes); "**/" at the start, "/**" at the end and
// "/**/" in the middle span any number of folders, other "**" act as "*"; "\" escapes the next
// character. In an ignore file a line is blank or a comment ("#"), trailing spaces are dropped
// unless escaped, "!" negates, a trailing "/" matches folders only, and a pattern holding a "/"
// elsewhere is anchored to the file's folder while one without matches a name at any depth.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/result.h"

namespace re2 {
class RE2;
}

namespace zor_core::tools::ignore_detail {
struct RegexRules;
}

namespace zor_core::tools {

enum class IgnoreMatch { kNone, kIgnore, kWhitelist };

struct GlobError {
  std::string message;
};

// One pattern, matched against paths relative to a base folder ("src/main.rs").
class GlobPattern {
 public:
  // A pattern as it stands in an ignore-file line after "!" and trailing spaces are handled:
  // a trailing "/" means folders only; a "/" elsewhere anchors it. `braces` turns on
  // alternatives such as *.{ts,tsx}.
  static Result<GlobPattern, GlobError> compile(std::string_view pattern, bool braces);

  bool matches(std::string_view rel_path, bool is_dir) const;

 private:
  enum class Form { kName, kNameSuffix, kPath, kRegex };
  Form form_ = Form::kName;
  bool dir_only_ = false;
  std::string literal_;  // the name or the suffix
  std::shared_ptr<const re2::RE2> regex_;
};

// The rules of one ignore file; the last matching line decides. A path is not tried against
// each line in turn: names, extensions and plain paths are looked up in hash tables, the
// other patterns of the file are matched together in one pass.
class IgnoreRules {
 public:
  // Lines that cannot be compiled are left out and described in `errors` as
  // "{source}: line {n}: {problem}".
  static IgnoreRules parse(std::string_view text, std::string_view source,
                           std::vector<std::string>& errors);

  IgnoreMatch match(std::string_view rel_path, bool is_dir) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    bool negated;
    bool dir_only;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Keyed text -> the rules (ascending) it stands for.
  using Table = std::unordered_map<std::string, std::vector<uint32_t>, Hash, std::equal_to<>>;

  // The last rule among `ids` that applies to an entry of this kind, if later than `best`.
  void consider(const std::vector<uint32_t>& ids, bool is_dir, int64_t& best) const;

  std::vector<Rule> rules_;  // in file order
  Table names_;              // "name": the final name
  Table extensions_;         // "*.ext" (no other dot): what follows the final name's last dot
  Table paths_;              // "a/b" without glob syntax: the whole relative path
  std::vector<std::pair<std::string, uint32_t>> suffixes_;  // other "*suffix"
  std::shared_ptr<const ignore_detail::RegexRules> regex_;  // everything else
};

// The value of core.excludesFile in the text of a git config file, if set.
std::optional<std::string> git_config_excludes_file(std::string_view config_text);

}  // namespace zor_core::tools
