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

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace re2 {
class RE2;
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
  enum class Form { kName, kNameSuffix, kRegex };
  Form form_ = Form::kName;
  bool dir_only_ = false;
  std::string literal_;  // the name or the suffix
  std::shared_ptr<const re2::RE2> regex_;
};

// The rules of one ignore file; the last matching line decides.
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
    GlobPattern pattern;
    bool negated;
  };
  std::vector<Rule> rules_;
};

// The value of core.excludesFile in the text of a git config file, if set.
std::optional<std::string> git_config_excludes_file(std::string_view config_text);

}  // namespace zor_core::tools
