#include "tools/ignore.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <cctype>

#include "util/text.h"

namespace zor_core::tools {
namespace {

constexpr std::array<std::string_view, 12> kPosixClasses = {"alnum", "alpha", "blank", "cntrl",
                                                            "digit", "graph", "lower", "print",
                                                            "punct", "space", "upper", "xdigit"};

std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Turns a glob into an RE2 expression matching a whole relative path. RE2 runs in linear time,
// so no pattern a model or a file writes can make matching slow.
class Translator {
 public:
  Translator(std::string_view pattern, bool braces) : p_(pattern), braces_(braces) {}

  Result<std::string, GlobError> run() {
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == '*') {
        star();
      } else if (c == '?') {
        out_ += "[^/]";
        ++i_;
      } else if (c == '[') {
        TRY_VOID(char_class());
      } else if (c == '\\') {
        if (i_ + 1 >= p_.size()) return GlobError{"a pattern cannot end in an unescaped backslash"};
        ++i_;
        literal(next_char());
      } else if (braces_ && c == '{') {
        if (in_alternatives_) return GlobError{"nested alternatives are not supported"};
        in_alternatives_ = true;
        out_ += "(?:";
        ++i_;
      } else if (in_alternatives_ && c == ',') {
        out_ += "|";
        ++i_;
      } else if (in_alternatives_ && c == '}') {
        in_alternatives_ = false;
        out_ += ")";
        ++i_;
      } else {
        literal(next_char());
      }
    }
    if (in_alternatives_) return GlobError{"unclosed alternatives (missing '}')"};
    return std::move(out_);
  }

 private:
  // The next whole UTF-8 character, or the single byte when it is not valid.
  std::string_view next_char() {
    size_t end = i_;
    text::decode_next(p_, end);
    std::string_view ch = p_.substr(i_, end - i_);
    i_ = end;
    return ch;
  }

  void literal(std::string_view ch) { out_ += RE2::QuoteMeta(ch); }

  void star() {
    size_t run = 0;
    while (i_ + run < p_.size() && p_[i_ + run] == '*') ++run;
    const bool starts = i_ == 0 || p_[i_ - 1] == '/';
    const size_t after = i_ + run;
    i_ = after;
    if (run >= 2 && starts && after == p_.size()) {
      out_ += ".*";  // "**" alone, or "/**" at the end: everything below
    } else if (run >= 2 && starts && p_[after] == '/') {
      out_ += "(?:.*/)?";  // "**/" at the start or "/**/": any number of folders, even none
      ++i_;
    } else {
      out_ += "[^/]*";
    }
  }

  // One class member (after a backslash, the escaped character); nullopt at the end.
  std::optional<char32_t> class_char() {
    if (i_ < p_.size() && p_[i_] == '\\') ++i_;
    if (i_ >= p_.size()) return std::nullopt;
    return text::decode_next(p_, i_);
  }

  static void add_range(std::string& items, char32_t lo, char32_t hi) {
    // A class never matches "/": cut it out of the range.
    if (lo <= '/' && '/' <= hi) {
      if (lo < '/') add_range(items, lo, '/' - 1);
      if (hi > '/') add_range(items, '/' + 1, hi);
      return;
    }
    items += fmt::format("\\x{{{:X}}}", static_cast<uint32_t>(lo));
    if (hi != lo) items += fmt::format("-\\x{{{:X}}}", static_cast<uint32_t>(hi));
  }

  Result<void, GlobError> char_class() {
    const GlobError unclosed{"unclosed character class (missing ']')"};
    ++i_;
    bool negated = false;
    if (i_ < p_.size() && (p_[i_] == '!' || p_[i_] == '^')) {
      negated = true;
      ++i_;
    }
    std::string items;
    bool first = true;
    while (true) {
      if (i_ >= p_.size()) return unclosed;
      if (p_[i_] == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      if (p_.substr(i_).starts_with("[:")) {
        const size_t close = p_.find(":]", i_ + 2);
        if (close == std::string_view::npos) return unclosed;
        const std::string_view name = p_.substr(i_ + 2, close - i_ - 2);
        bool known = false;
        for (std::string_view c : kPosixClasses) known = known || c == name;
        if (!known) return GlobError{fmt::format("unknown character class [:{}:]", name)};
        items += fmt::format("[:{}:]", name);
        i_ = close + 2;
        continue;
      }
      auto lo = class_char();
      if (!lo) return unclosed;
      char32_t hi = *lo;
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        auto end = class_char();
        if (!end) return unclosed;
        if (*end < *lo) return GlobError{"invalid range in character class"};
        hi = *end;
      }
      if (negated) {
        items += fmt::format("\\x{{{:X}}}", static_cast<uint32_t>(*lo));
        if (hi != *lo) items += fmt::format("-\\x{{{:X}}}", static_cast<uint32_t>(hi));
      } else {
        add_range(items, *lo, hi);
      }
    }
    if (negated) {
      out_ += "[^/" + items + "]";
    } else if (items.empty()) {
      out_ += "[^\\x{0}-\\x{10FFFF}]";  // only "/" was named: matches nothing
    } else {
      out_ += "[" + items + "]";
    }
    return {};
  }

  std::string_view p_;
  bool braces_;
  size_t i_ = 0;
  bool in_alternatives_ = false;
  std::string out_;
};

bool has_glob_syntax(std::string_view s, bool braces) {
  return s.find_first_of(braces ? "*?[\\{" : "*?[\\") != std::string_view::npos;
}

// Trailing spaces go unless a backslash escapes the last one.
std::string_view trim_trailing_spaces(std::string_view line) {
  while (!line.empty() && line.back() == ' ') {
    if (line.size() >= 2 && line[line.size() - 2] == '\\') break;
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

Result<GlobPattern, GlobError> GlobPattern::compile(std::string_view pattern, bool braces) {
  GlobPattern out;
  if (pattern.ends_with('/') && !pattern.ends_with("\\/")) {
    out.dir_only_ = true;
    pattern.remove_suffix(1);
  }
  std::string expression;
  if (pattern.find('/') != std::string_view::npos) {
    if (pattern.starts_with('/')) pattern.remove_prefix(1);
    TRY(expression, Translator(pattern, braces).run());
  } else if (!has_glob_syntax(pattern, braces)) {
    out.form_ = Form::kName;
    out.literal_ = std::string(pattern);
    return out;
  } else if (pattern.size() > 1 && pattern[0] == '*' &&
             !has_glob_syntax(pattern.substr(1), braces)) {
    out.form_ = Form::kNameSuffix;
    out.literal_ = std::string(pattern.substr(1));
    return out;
  } else {
    TRY(std::string name, Translator(pattern, braces).run());
    expression = "(?:.*/)?" + name;
  }
  RE2::Options options;
  options.set_dot_nl(true);
  options.set_log_errors(false);
  auto regex = std::make_shared<const RE2>(expression, options);
  if (!regex->ok()) return GlobError{regex->error()};
  out.form_ = Form::kRegex;
  out.regex_ = std::move(regex);
  return out;
}

bool GlobPattern::matches(std::string_view rel_path, bool is_dir) const {
  if (dir_only_ && !is_dir) return false;
  switch (form_) {
    case Form::kName:
      return base_name(rel_path) == literal_;
    case Form::kNameSuffix:
      return base_name(rel_path).ends_with(literal_);
    case Form::kRegex:
      return RE2::FullMatch(rel_path, *regex_);
  }
  return false;
}

IgnoreRules IgnoreRules::parse(std::string_view text, std::string_view source,
                               std::vector<std::string>& errors) {
  IgnoreRules out;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    const bool negated = line.starts_with('!');
    if (negated) line.remove_prefix(1);
    if (line.empty()) continue;
    auto pattern = GlobPattern::compile(line, false);
    if (!pattern) {
      errors.push_back(fmt::format("{}: line {}: {}", source, number, pattern.error().message));
      continue;
    }
    out.rules_.push_back(Rule{std::move(*pattern), negated});
  }
  return out;
}

IgnoreMatch IgnoreRules::match(std::string_view rel_path, bool is_dir) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->pattern.matches(rel_path, is_dir)) {
      return it->negated ? IgnoreMatch::kWhitelist : IgnoreMatch::kIgnore;
    }
  }
  return IgnoreMatch::kNone;
}

namespace {

// A value of a git config line, from just after "=": quotes group, backslash escapes, "#" or
// ";" outside quotes start a comment, a backslash at the line end continues the value.
std::string config_value(std::string_view text, size_t& pos) {
  std::string out;
  size_t keep = 0;  // length of out without trailing unquoted white space
  bool quoted = false;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\n' && !quoted) break;
    if (!quoted && (c == '#' || c == ';')) {
      while (pos < text.size() && text[pos] != '\n') ++pos;
      break;
    }
    if (c == '"') {
      quoted = !quoted;
      keep = out.size();
      continue;
    }
    if (c == '\\' && pos + 1 < text.size()) {
      const char e = text[++pos];
      if (e == '\n') continue;
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e);
      keep = out.size();
      continue;
    }
    out.push_back(c);
    if (quoted || (c != ' ' && c != '\t' && c != '\r')) keep = out.size();
  }
  out.resize(keep);
  return out;
}

}  // namespace

std::optional<std::string> git_config_excludes_file(std::string_view text) {
  std::optional<std::string> found;
  std::string section;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
      ++pos;
    }
    if (pos >= text.size()) break;
    if (text[pos] == '#' || text[pos] == ';') {
      while (pos < text.size() && text[pos] != '\n') ++pos;
      continue;
    }
    if (text[pos] == '[') {
      const size_t close = text.find(']', pos);
      if (close == std::string_view::npos) break;
      std::string_view header = text.substr(pos + 1, close - pos - 1);
      const size_t space = header.find_first_of(" \t");
      // A subsection ([core "x"]) is another section than [core].
      section = space == std::string_view::npos ? text::to_lower_ascii(header) : std::string("\"");
      pos = close + 1;
      continue;
    }
    size_t key_end = pos;
    while (key_end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[key_end])) || text[key_end] == '-')) {
      ++key_end;
    }
    const std::string key = text::to_lower_ascii(text.substr(pos, key_end - pos));
    pos = key_end;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos < text.size() && text[pos] == '=') {
      ++pos;
      std::string value = config_value(text, pos);
      if (section == "core" && key == "excludesfile") found = std::move(value);
    } else {
      while (pos < text.size() && text[pos] != '\n') ++pos;
    }
  }
  return found;
}

}  // namespace zor_core::tools
