#include "agent/tools/search_files.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "agent/tools/args/file_args.h"
#include "agent/tools/extract/cache.h"
#include "agent/tools/extract/document.h"
#include "agent/tools/files.h"
#include "agent/tools/shift_jis.h"
#include "agent/tools/text_decode.h"
#include "agent/tools/walk.h"
#include "util/text.h"

namespace zor_core::agent::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kDefaultContext = 2;
constexpr size_t kMaxContext = 10;
constexpr uint64_t kMaxDocumentBytes = 33554432;
constexpr auto kDocumentDeadline = std::chrono::seconds(30);
constexpr size_t kSniffBytes = 65536;
constexpr size_t kMaxLineChars = 300;
constexpr size_t kListedItems = 10;

constexpr const char* kBadPattern = "検索パターン `{}` を正規表現として解釈できません: {}";
constexpr const char* kNoMatch = "マッチはありませんでした";
constexpr const char* kHeader = "{}件マッチ（{}ファイル）";
constexpr const char* kBudgetNote =
    "\n…（出力上限のため {} 件で打ち切りました。context_lines を下げるか glob で絞ってください）";
constexpr const char* kManyNote =
    "\n…（マッチが多いため {} 件で打ち切りました。pattern を絞るか glob で対象を減らしてください）";
constexpr const char* kWalkNote = "\n…（走査対象が {} 件を超えたため一部のフォルダは見ていません）";
constexpr const char* kTooLargeNote =
    "\n…（大きいため中身を検索していません: {}）\n   これらを検索するには path にファイルを直接指定してください";
constexpr const char* kTimedOutNote =
    "\n…（{} 秒を超えたため中身を検索していません: {}）\n   これらを検索するには path にファイルを直接指定してください";
constexpr const char* kUnreadableNote = "\n…（中身を読み切れなかったファイル: {}）";

constexpr std::string_view kWordClass = "\\p{L}\\p{N}\\p{M}\\p{Pc}";
constexpr std::string_view kSpaceClass = "\\s\\p{Z}\\x{85}";

AgentError failed(std::string text) { return AgentError::tool_failed(std::move(text)); }

std::string list_text(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < kListedItems; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  if (items.size() > kListedItems) out += fmt::format(" ほか{}件", items.size() - kListedItems);
  return out;
}

// The scan that finds where the next line that may match is, so that lines far from any match
// are never searched one by one. It sees every match a line has: no match crosses a line feed
// (never_nl) and ^ matches after one. Patterns with $, \A, \z or inline flags get none: a line
// ends before its "\r" there, and flags could turn the multi-line ^ off.
std::unique_ptr<RE2> whole_text_regex(const std::string& pattern, RE2::Options options) {
  if (pattern.find('$') != std::string::npos || pattern.find("\\A") != std::string::npos ||
      pattern.find("\\z") != std::string::npos || pattern.find("(?") != std::string::npos)
    return nullptr;
  options.set_never_nl(true);
  auto regex = std::make_unique<RE2>("(?m)" + pattern, options);
  return regex->ok() ? std::move(regex) : nullptr;
}

// The 1-based number of the line holding `at`.
size_t line_at(const std::vector<std::string_view>& lines, const char* at) {
  const auto after =
      std::upper_bound(lines.begin(), lines.end(), at,
                       [](const char* p, std::string_view line) { return p < line.data(); });
  return static_cast<size_t>(after - lines.begin());
}

// Calls `report` for every matching line and the context around it, each line once.
class LineSearcher {
 public:
  LineSearcher(const RE2& regex, const RE2* whole_text, size_t context)
      : regex_(regex), whole_text_(whole_text), context_(context) {}

  void search(std::string_view text, SearchTally& tally, std::string_view source,
              std::string_view label) const {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (whole_text_ && !next_match(text, 0)) return;
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    size_t recorded = 0;   // lines 1..recorded are done
    size_t after_end = 0;  // context after a match reaches this line
    for (size_t i = 1; i <= lines.size() && !tally.full(); ++i) {
      if (whole_text_ && i > after_end) {
        const char* match =
            next_match(text, static_cast<size_t>(lines[i - 1].data() - text.data()));
        if (!match) return;
        i = std::max(i, line_at(lines, match));
      }
      std::string_view line = lines[i - 1];
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (RE2::PartialMatch(line, regex_)) {
        for (size_t j = std::max(recorded + 1, i > context_ ? i - context_ : 1); j < i; ++j)
          record_search_line(tally, source, label, j, lines[j - 1], false);
        record_search_line(tally, source, label, i, line, true);
        recorded = i;
        after_end = i + context_;
      } else if (i <= after_end) {
        record_search_line(tally, source, label, i, line, false);
        recorded = i;
      }
    }
  }

 private:
  // Where the whole-text scan's first match at or after `from` starts; null when there is none.
  const char* next_match(std::string_view text, size_t from) const {
    re2::StringPiece match;
    if (!whole_text_->Match(text, from, text.size(), RE2::UNANCHORED, &match, 1)) return nullptr;
    return match.data();
  }

  const RE2& regex_;
  const RE2* whole_text_;  // null: every line is searched
  size_t context_;
};

bool sample_is_utf8(std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, kSniffBytes);
  if (text::is_valid_utf8(sample)) return true;
  if (bytes.size() <= kSniffBytes) return false;
  for (size_t cut = 1; cut <= 3; ++cut)
    if (text::is_valid_utf8(sample.substr(0, sample.size() - cut))) return true;
  return false;
}

// The searched text of a plain file: UTF-16 after its mark, Shift_JIS when the sample is not
// UTF-8, else the bytes (a UTF-8 mark skipped).
std::string plain_text(std::string bytes) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
    return decode_file_text(bytes).text;
  if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.substr(3);
  if (sample_is_utf8(bytes)) return bytes;
  if (auto decoded = decode_shift_jis(bytes)) return *decoded;
  return text::lossy_utf8(bytes);
}

std::string display_name(const fs::path& path) {
  return text::lossy_utf8(path.filename().string());
}

struct Target {
  fs::path path;
  std::string rel_path;
};

struct SearchPlan {
  std::vector<Target> targets;
  std::vector<std::string> walk_errors;
  bool walk_truncated = false;
  std::optional<Clock::time_point> deadline;  // folder mode only
};

void search_document(const Target& target, DocumentKind kind, const SearchPlan& plan,
                     const LineSearcher& searcher, SearchTally& tally) {
  if (plan.deadline) {
    std::error_code ec;
    const uint64_t size = fs::file_size(target.path, ec);
    if (!ec && size > kMaxDocumentBytes) {
      tally.too_large.emplace_back(target.rel_path, size);
      return;
    }
    if (Clock::now() > *plan.deadline) {
      tally.timed_out.push_back(target.rel_path);
      return;
    }
  }
  auto document = extract_cached(kind, target.path);
  if (!document) {
    tally.unreadable.push_back(fmt::format("{}（{}）", target.rel_path, document.error()));
    return;
  }
  for (const auto& note : (*document)->notes)
    tally.unreadable.push_back(fmt::format("{}（{}）", target.rel_path, note));
  for (const auto& section : (*document)->sections) {
    if (tally.full()) return;
    searcher.search(section.text, tally, target.rel_path, section.label);
  }
}

std::string answer_text(const SearchTally& tally, const SearchPlan& plan) {
  std::string out;
  if (tally.records.empty()) {
    out = kNoMatch;
  } else {
    size_t files = 0;
    for (size_t i = 0; i < tally.records.size(); ++i)
      if (i == 0 || tally.records[i].source != tally.records[i - 1].source) ++files;
    out = fmt::format(fmt::runtime(kHeader), tally.matches, files);
    for (size_t i = 0; i < tally.records.size(); ++i) {
      const SearchRecord& r = tally.records[i];
      const SearchRecord* previous = i > 0 ? &tally.records[i - 1] : nullptr;
      if (!previous || previous->source != r.source || previous->label != r.label)
        out += "\n" + (r.label.empty() ? r.source : r.source + "#" + r.label);
      else if (r.line_number != previous->line_number + 1)
        out += "\n   ---";
      out += fmt::format("\n{:>5}{} {}", r.line_number, r.is_match ? ":" : "-", r.text);
    }
  }
  if (tally.matches < kSearchMaxMatches && tally.spent >= tally.budget)
    out += fmt::format(fmt::runtime(kBudgetNote), tally.matches);
  if (tally.matches >= kSearchMaxMatches) out += fmt::format(fmt::runtime(kManyNote), kSearchMaxMatches);
  if (plan.walk_truncated) out += fmt::format(fmt::runtime(kWalkNote), kSearchWalkLimit);
  if (!tally.too_large.empty()) {
    std::vector<std::string> items;
    for (const auto& [path, size] : tally.too_large) items.push_back(fmt::format("{} ({}MB)", path, size / 1048576));
    out += fmt::format(fmt::runtime(kTooLargeNote), list_text(items));
  }
  if (!tally.timed_out.empty())
    out += fmt::format(fmt::runtime(kTimedOutNote), kDocumentDeadline.count(), list_text(tally.timed_out));
  if (!tally.unreadable.empty()) out += fmt::format(fmt::runtime(kUnreadableNote), list_text(tally.unreadable));
  return out;
}

}  // namespace

void record_search_line(SearchTally& tally, std::string_view source, std::string_view label,
                        uint64_t line_number, std::string_view line, bool is_match) {
  if (tally.full()) return;
  if (is_match) ++tally.matches;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::string text = text::lossy_utf8(line);
  size_t chars = text::char_count(text);
  if (chars > kMaxLineChars) {
    text = std::string(text::take_chars(text, kMaxLineChars)) + "…";
    chars = kMaxLineChars + 1;
  }
  tally.spent += chars + 8;
  tally.records.push_back({std::string(source), std::string(label), std::move(text), line_number, is_match});
}

std::string unicode_classes(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[++i];
      auto wrap = [&](std::string_view body, bool negate) {
        out += in_class ? std::string(body) : fmt::format("[{}{}]", negate ? "^" : "", body);
      };
      switch (e) {
        case 'd': out += "\\p{Nd}"; break;
        case 'D': out += "\\P{Nd}"; break;
        case 'w': wrap(kWordClass, false); break;
        case 's': wrap(kSpaceClass, false); break;
        case 'W':
        case 'S':
          if (in_class) out += {'\\', e};
          else wrap(e == 'W' ? kWordClass : kSpaceClass, true);
          break;
        default: out += {'\\', e};
      }
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out += c;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out += c;
  }
  return out;
}

AgentResult<std::string> search_files_run(const PathPolicy& policy, size_t budget,
                                          std::string_view argument_text) {
  TRY(const auto args, args::parse_search_files_args(argument_text));
  const size_t context = args.context_lines ? std::min<uint64_t>(*args.context_lines, kMaxContext) : kDefaultContext;
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(args.case_sensitive.value_or(false));
  const std::string pattern = unicode_classes(args.pattern);
  const RE2 regex(pattern, options);
  if (!regex.ok()) return failed(fmt::format(fmt::runtime(kBadPattern), args.pattern, regex.error()));

  auto resolved = resolve_tool_path(policy, args.path);
  if (!resolved) return failed(std::string(refusal_text(resolved.error())));
  SearchPlan plan;
  std::error_code ec;
  if (!fs::is_directory(*resolved, ec)) {
    plan.targets.push_back({*resolved, display_name(*resolved)});
  } else {
    std::optional<size_t> depth;
    if (args.max_depth) depth = *args.max_depth;
    auto walked = walk_files(policy, *resolved, depth, args.glob, kSearchWalkLimit);
    if (!walked) return failed(walked.error());
    for (auto& entry : walked->entries)
      if (!entry.is_dir) plan.targets.push_back({std::move(entry.path), std::move(entry.rel_path)});
    plan.walk_errors = std::move(walked->errors);
    plan.walk_truncated = walked->truncated;
    plan.deadline = Clock::now() + kDocumentDeadline;
  }

  SearchTally tally;
  tally.budget = budget;
  const auto whole_text = whole_text_regex(pattern, options);
  const LineSearcher searcher(regex, whole_text.get(), context);
  for (const auto& target : plan.targets) {
    if (tally.full()) break;
    if (auto kind = document_kind(target.path)) {
      search_document(target, *kind, plan, searcher, tally);
      continue;
    }
    auto bytes = read_file_bytes(target.path);
    if (!bytes) {
      tally.unreadable.push_back(fmt::format("{}（{}）", target.rel_path, bytes.error().message()));
      continue;
    }
    searcher.search(plain_text(std::move(bytes).value()), tally, target.rel_path, "");
  }
  for (auto& error : plan.walk_errors) tally.unreadable.push_back(std::move(error));
  return answer_text(tally, plan);
}

}  // namespace zor_core::agent::tools
