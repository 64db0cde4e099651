#include "tools/ignore.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "util/text.h"

namespace zor_core::tools {
namespace {

// The budget of one file's combined automaton: that of a few single patterns per rule.
constexpr int64_t kSetMemory = int64_t{64} << 20;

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

// A pattern sorted by how it can be matched: a final name, a suffix of the final name, a
// whole relative path, or an RE2 expression matching the whole relative path.
struct Classified {
  enum class Form { kName, kNameSuffix, kPath, kRegex };
  Form form = Form::kName;
  bool dir_only = false;
  std::string text;  // the name, the suffix, the path or the expression
};

Result<Classified, GlobError> classify(std::string_view pattern, bool braces) {
  using Form = Classified::Form;
  Classified out;
  if (pattern.ends_with('/') && !pattern.ends_with("\\/")) {
    out.dir_only = true;
    pattern.remove_suffix(1);
  }
  if (pattern.find('/') != std::string_view::npos) {
    if (pattern.starts_with('/')) pattern.remove_prefix(1);
    // "**/name" and "**/*suffix" say no more than "name" and "*suffix" do.
    if (pattern.starts_with("**/")) {
      const std::string_view rest = pattern.substr(3);
      if (rest.find('/') == std::string_view::npos && !rest.empty()) {
        if (!has_glob_syntax(rest, braces))
          return Classified{Form::kName, out.dir_only, std::string(rest)};
        if (rest.size() > 1 && rest[0] == '*' && !has_glob_syntax(rest.substr(1), braces))
          return Classified{Form::kNameSuffix, out.dir_only, std::string(rest.substr(1))};
      }
    }
    // A plain path matches only itself; one that is not UTF-8 is left to RE2, which refuses it.
    if (!has_glob_syntax(pattern, braces) && text::is_valid_utf8(pattern))
      return Classified{Form::kPath, out.dir_only, std::string(pattern)};
    TRY(out.text, Translator(pattern, braces).run());
    out.form = Form::kRegex;
    return out;
  }
  if (!has_glob_syntax(pattern, braces)) {
    out.text = std::string(pattern);
    return out;
  }
  if (pattern.size() > 1 && pattern[0] == '*' && !has_glob_syntax(pattern.substr(1), braces)) {
    out.form = Form::kNameSuffix;
    out.text = std::string(pattern.substr(1));
    return out;
  }
  TRY(std::string name, Translator(pattern, braces).run());
  out.form = Form::kRegex;
  out.text = "(?:.*/)?" + name;
  return out;
}

RE2::Options regex_options() {
  RE2::Options options;
  options.set_dot_nl(true);
  options.set_log_errors(false);
  return options;
}

// What a rule's "*suffix" is when it is a plain extension: ".ext" with no other dot.
std::optional<std::string_view> extension_of_suffix(std::string_view suffix) {
  if (!suffix.starts_with('.') || suffix.find('.', 1) != std::string_view::npos)
    return std::nullopt;
  return suffix.substr(1);
}

}  // namespace

namespace ignore_detail {

// The rules of one file that need RE2, matched together by one set; should the set's automaton
// run out of memory on some path, each rule is tried on its own instead.
struct RegexRules {
  std::unique_ptr<RE2::Set> set;  // null when it could not be compiled
  std::vector<uint32_t> ids;      // set index -> rule
  std::vector<std::string> expressions;
  uint32_t last = 0;  // the highest rule among them

  mutable std::once_flag each_once;
  mutable std::vector<std::unique_ptr<RE2>> each;  // by set index, built on first need

  const std::vector<std::unique_ptr<RE2>>& one_by_one() const {
    std::call_once(each_once, [&] {
      for (const std::string& e : expressions)
        each.push_back(std::make_unique<RE2>(e, regex_options()));
    });
    return each;
  }
};

}  // namespace ignore_detail

Result<GlobPattern, GlobError> GlobPattern::compile(std::string_view pattern, bool braces) {
  TRY(Classified classified, classify(pattern, braces));
  GlobPattern out;
  out.dir_only_ = classified.dir_only;
  switch (classified.form) {
    case Classified::Form::kName:
      out.form_ = Form::kName;
      out.literal_ = std::move(classified.text);
      return out;
    case Classified::Form::kNameSuffix:
      out.form_ = Form::kNameSuffix;
      out.literal_ = std::move(classified.text);
      return out;
    case Classified::Form::kPath:
      out.form_ = Form::kPath;
      out.literal_ = std::move(classified.text);
      return out;
    case Classified::Form::kRegex:
      break;
  }
  auto regex = std::make_shared<const RE2>(classified.text, regex_options());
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
    case Form::kPath:
      return rel_path == literal_;
    case Form::kRegex:
      return RE2::FullMatch(rel_path, *regex_);
  }
  return false;
}

IgnoreRules IgnoreRules::parse(std::string_view text, std::string_view source,
                               std::vector<std::string>& errors) {
  IgnoreRules out;
  auto regex = std::make_shared<ignore_detail::RegexRules>();
  RE2::Options set_options = regex_options();
  set_options.set_max_mem(kSetMemory);
  regex->set = std::make_unique<RE2::Set>(set_options, RE2::ANCHOR_BOTH);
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
    const auto report = [&](std::string_view problem) {
      errors.push_back(fmt::format("{}: line {}: {}", source, number, problem));
    };
    auto classified = classify(line, false);
    if (!classified) {
      report(classified.error().message);
      continue;
    }
    const auto id = static_cast<uint32_t>(out.rules_.size());
    switch (classified->form) {
      case Classified::Form::kName:
        out.names_[classified->text].push_back(id);
        break;
      case Classified::Form::kNameSuffix:
        if (auto extension = extension_of_suffix(classified->text))
          out.extensions_[std::string(*extension)].push_back(id);
        else
          out.suffixes_.emplace_back(classified->text, id);
        break;
      case Classified::Form::kPath:
        out.paths_[classified->text].push_back(id);
        break;
      case Classified::Form::kRegex: {
        // The set only parses here; a line it refuses is refused as RE2 would refuse it alone.
        std::string problem;
        if (regex->set->Add(classified->text, &problem) < 0) {
          report(problem);
          continue;
        }
        regex->ids.push_back(id);
        regex->expressions.push_back(std::move(classified->text));
        regex->last = id;
        break;
      }
    }
    out.rules_.push_back(Rule{negated, classified->dir_only});
  }
  if (!regex->ids.empty()) {
    if (!regex->set->Compile()) regex->set.reset();
    out.regex_ = std::move(regex);
  }
  return out;
}

void IgnoreRules::consider(const std::vector<uint32_t>& ids, bool is_dir, int64_t& best) const {
  for (auto it = ids.rbegin(); it != ids.rend() && static_cast<int64_t>(*it) > best; ++it) {
    if (is_dir || !rules_[*it].dir_only) {
      best = *it;
      return;
    }
  }
}

IgnoreMatch IgnoreRules::match(std::string_view rel_path, bool is_dir) const {
  int64_t best = -1;
  const std::string_view name = base_name(rel_path);
  if (!names_.empty()) {
    if (auto it = names_.find(name); it != names_.end()) consider(it->second, is_dir, best);
  }
  if (!extensions_.empty()) {
    if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
      if (auto it = extensions_.find(name.substr(dot + 1)); it != extensions_.end())
        consider(it->second, is_dir, best);
    }
  }
  if (!paths_.empty()) {
    if (auto it = paths_.find(rel_path); it != paths_.end()) consider(it->second, is_dir, best);
  }
  for (auto it = suffixes_.rbegin();
       it != suffixes_.rend() && static_cast<int64_t>(it->second) > best; ++it) {
    if (name.ends_with(it->first) && (is_dir || !rules_[it->second].dir_only)) best = it->second;
  }
  if (regex_ && static_cast<int64_t>(regex_->last) > best) {
    thread_local std::vector<int> hits;
    hits.clear();
    RE2::Set::ErrorInfo info{};
    bool tried_all = regex_->set != nullptr;
    if (tried_all) {
      regex_->set->Match(rel_path, &hits, &info);
      tried_all = info.kind == RE2::Set::kNoError;
    }
    if (!tried_all) {
      hits.clear();
      const auto& each = regex_->one_by_one();
      for (size_t i = 0; i < each.size(); ++i)
        if (each[i]->ok() && RE2::FullMatch(rel_path, *each[i]))
          hits.push_back(static_cast<int>(i));
    }
    for (int hit : hits) {
      const uint32_t id = regex_->ids[static_cast<size_t>(hit)];
      if (static_cast<int64_t>(id) > best && (is_dir || !rules_[id].dir_only)) best = id;
    }
  }
  if (best < 0) return IgnoreMatch::kNone;
  return rules_[static_cast<size_t>(best)].negated ? IgnoreMatch::kWhitelist : IgnoreMatch::kIgnore;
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
