#include "agent/tools/search_files.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "agent/tools/args/file_args.h"
#include "agent/tools/extract/cache.h"
#include "agent/tools/extract/document.h"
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

struct Target {
  fs::path path;
  std::string rel_path;
};

// The 1-based number of the line holding `at`.
size_t line_at(const std::vector<std::string_view>& lines, const char* at) {
  const auto after =
      std::upper_bound(lines.begin(), lines.end(), at,
                       [](const char* p, std::string_view line) { return p < line.data(); });
  return static_cast<size_t>(after - lines.begin());
}

void split_lines_into(std::string_view text, std::vector<std::string_view>& lines) {
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

size_t line_count(std::string_view text) {
  const auto feeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Where the last `count` lines of `text` start; it has at least that many.
size_t last_lines_start(std::string_view text, size_t count) {
  size_t end = text.size() - (text.ends_with('\n') ? 1 : 0);
  size_t start = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    start = feed == std::string_view::npos ? 0 : feed + 1;
    end = feed;
  }
  return start;
}

// A line kept for the before-context of the next block. Its record shows at most its first 301
// characters (at most 4 bytes each), so a long line is not copied whole.
std::string context_copy(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return std::string(line.substr(0, 4 * (kMaxLineChars + 1)));
}

// The settings of a search: every matching line and the context around it, each line once.
struct LineSearcher {
  const RE2& regex;
  const RE2* whole_text;  // null: every line is searched
  size_t context;

  // Where the whole-text scan's first match at or after `from` starts; null when there is none.
  const char* next_match(std::string_view text, size_t from) const {
    re2::StringPiece match;
    if (!whole_text->Match(text, from, text.size(), RE2::UNANCHORED, &match, 1)) return nullptr;
    return match.data();
  }

  void search(std::string_view text, SearchTally& tally, std::string_view source,
              std::string_view label) const;
};

// One search of a text handed over in blocks of whole lines. Across block edges it carries the
// line count, copies of the last lines (the next block's before-context) and the after-context
// still owed.
class LineSearch {
 public:
  LineSearch(const LineSearcher& searcher, SearchTally& tally, std::string_view source,
             std::string_view label)
      : searcher_(searcher), tally_(tally), source_(source), label_(label) {}

  // Searches the next block (only the last may end without a line feed); false once the search
  // is over: the last block done, a NUL met or the tally full.
  bool feed(std::string_view text, bool last) {
    if (over_) return false;
    over_ = last;
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
      text = text.substr(0, nul);
      over_ = true;
    }
    const bool owed = after_end_ > base_;
    if (!owed && searcher_.whole_text && !searcher_.next_match(text, 0)) {
      if (!over_) carry(text, line_count(text));
      return !over_;
    }
    lines_.clear();
    split_lines_into(text, lines_);
    const uint64_t context = searcher_.context;
    for (size_t i = 1; i <= lines_.size() && !tally_.full(); ++i) {
      if (searcher_.whole_text && base_ + i > after_end_) {
        const char* match =
            searcher_.next_match(text, static_cast<size_t>(lines_[i - 1].data() - text.data()));
        if (!match) break;
        i = std::max(i, line_at(lines_, match));
      }
      const uint64_t number = base_ + i;
      std::string_view line = lines_[i - 1];
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (RE2::PartialMatch(line, searcher_.regex)) {
        for (uint64_t j = std::max(recorded_ + 1, number > context ? number - context : 1);
             j < number; ++j)
          record_search_line(tally_, source_, label_, j, line_text(j), false);
        record_search_line(tally_, source_, label_, number, line, true);
        recorded_ = number;
        after_end_ = number + context;
      } else if (number <= after_end_) {
        record_search_line(tally_, source_, label_, number, line, false);
        recorded_ = number;
      }
    }
    if (tally_.full()) over_ = true;
    carry(text, lines_.size());
    return !over_;
  }

 private:
  // A line of this block, or a copy of one of the lines before it.
  std::string_view line_text(uint64_t number) const {
    if (number > base_) return lines_[number - base_ - 1];
    return before_[before_.size() - 1 - (base_ - number)];
  }

  void carry(std::string_view text, size_t count) {
    if (over_) return;
    base_ += count;
    const size_t keep = std::min(count, searcher_.context);
    if (keep == 0) return;
    const size_t held = before_.size() + keep;
    if (held > searcher_.context)
      before_.erase(before_.begin(), before_.begin() + static_cast<ptrdiff_t>(held - searcher_.context));
    std::vector<std::string_view> tail;
    split_lines_into(text.substr(last_lines_start(text, keep)), tail);
    for (std::string_view line : tail) before_.push_back(context_copy(line));
  }

  const LineSearcher& searcher_;
  SearchTally& tally_;
  std::string_view source_;
  std::string_view label_;
  uint64_t base_ = 0;       // lines before the current block
  uint64_t recorded_ = 0;   // lines 1..recorded_ are done
  uint64_t after_end_ = 0;  // context after a match reaches this line
  std::vector<std::string> before_;  // lines up to base_, at most `context` of them
  std::vector<std::string_view> lines_;
  bool over_ = false;
};

void LineSearcher::search(std::string_view text, SearchTally& tally, std::string_view source,
                          std::string_view label) const {
  LineSearch(*this, tally, source, label).feed(text, true);
}

// How a plain file's bytes become text. kLossy is the fallback when a UTF-16 or Shift_JIS file
// does not decode somewhere: then, as read_file shows it, all of its bytes are lossy UTF-8.
enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kShiftJis, kLossy };

std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

// The bytes of one open file, read into a buffer kept from file to file and handed out in
// blocks of whole lines: its memory is about a block plus the longest line.
class FileBlocks {
 public:
  explicit FileBlocks(size_t block_bytes) : block_bytes_(std::max<size_t>(block_bytes, 1)) {}
  ~FileBlocks() { close(); }
  FileBlocks(const FileBlocks&) = delete;
  FileBlocks& operator=(const FileBlocks&) = delete;

  std::error_code open(const fs::path& path) {
    close();
    if (capacity_ > 4 * std::max(block_bytes_, kSniffBytes + 1)) {
      data_.reset();  // after a giant line
      capacity_ = 0;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ < 0 ? last_errno() : rewound();
  }

  std::error_code rewind() { return ::lseek(fd_, 0, SEEK_SET) < 0 ? last_errno() : rewound(); }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads until `want` bytes are held or the file has ended.
  std::error_code fill(size_t want) {
    if (end_ - start_ >= want) return {};
    if (start_ > 0) {
      std::memmove(data_.get(), data_.get() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (capacity_ < want) grow(want);
    while (end_ < want && !eof_) {
      const ssize_t n = ::read(fd_, data_.get() + end_, capacity_ - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return last_errno();
      eof_ = n == 0;
      end_ += static_cast<size_t>(n);
    }
    return {};
  }

  std::string_view held() const { return {data_.get() + start_, end_ - start_}; }
  bool at_end() const { return eof_; }
  void consume(size_t n) { start_ += n; }

  // The held bytes up to the last line end within a block, or up to the first one after it
  // when a line is longer; at the end of the file, what is left (empty when nothing is).
  Result<std::string_view, std::error_code> next(Encoding encoding) {
    if (auto error = fill(block_bytes_)) return error;
    if (eof_ && held().size() <= block_bytes_) return held();
    size_t cut = last_line_end(held(), block_bytes_, encoding);
    for (size_t from = block_bytes_ - 1; cut == std::string_view::npos;) {
      cut = first_line_end(held(), from, encoding);
      if (cut != std::string_view::npos || eof_) break;
      // A UTF-16LE line feed's second byte may not have been read yet: look one byte back.
      from = held().size() - 1;
      if (auto error = fill(held().size() + block_bytes_)) return error;
    }
    return cut == std::string_view::npos ? held() : held().substr(0, cut);
  }

 private:
  std::error_code rewound() {
    start_ = end_ = 0;
    eof_ = false;
    return {};
  }

  void grow(size_t want) {
    const size_t capacity = std::max({want, 2 * capacity_, block_bytes_, kSniffBytes + 1});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (end_ > 0) std::memcpy(data.get(), data_.get(), end_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  // Just after the line feed whose first byte is at `p`; npos when the byte there is not one in
  // the encoding. UTF-16 line feeds sit at even offsets (the mark is already consumed).
  static size_t cut_after(std::string_view bytes, size_t p, Encoding encoding) {
    if (encoding == Encoding::kUtf16Le)
      return p % 2 == 0 && p + 1 < bytes.size() && bytes[p + 1] == '\0' ? p + 2 : std::string_view::npos;
    if (encoding == Encoding::kUtf16Be)
      return p % 2 == 1 && bytes[p - 1] == '\0' ? p + 1 : std::string_view::npos;
    return p + 1;
  }

  static size_t last_line_end(std::string_view bytes, size_t to, Encoding encoding) {
    for (size_t p = std::min(to, bytes.size()); p > 0;) {
      p = bytes.rfind('\n', p - 1);
      if (p == std::string_view::npos) break;
      if (const size_t cut = cut_after(bytes, p, encoding); cut != std::string_view::npos) return cut;
    }
    return std::string_view::npos;
  }

  static size_t first_line_end(std::string_view bytes, size_t from, Encoding encoding) {
    for (size_t p = from; (p = bytes.find('\n', p)) != std::string_view::npos; ++p)
      if (const size_t cut = cut_after(bytes, p, encoding); cut != std::string_view::npos) return cut;
    return std::string_view::npos;
  }

  size_t block_bytes_;
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t start_ = 0;  // held bytes are [start_, end_)
  size_t end_ = 0;
  bool eof_ = false;
  int fd_ = -1;
};

bool sample_is_utf8(std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, kSniffBytes);
  if (text::is_valid_utf8(sample)) return true;
  if (bytes.size() <= kSniffBytes) return false;
  for (size_t cut = 1; cut <= 3; ++cut)
    if (text::is_valid_utf8(sample.substr(0, sample.size() - cut))) return true;
  return false;
}

// UTF-16 after its mark (consumed), Shift_JIS when the first 64 KiB are not UTF-8, else the
// bytes as they are (a UTF-8 mark consumed). `head` holds more than 64 KiB or the whole file.
Encoding sniff_encoding(FileBlocks& file) {
  const std::string_view head = file.held();
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
    file.consume(2);
    return head[0] == '\xFF' ? Encoding::kUtf16Le : Encoding::kUtf16Be;
  }
  if (head.starts_with("\xEF\xBB\xBF")) {
    file.consume(3);
    return Encoding::kUtf8;
  }
  return sample_is_utf8(head) ? Encoding::kUtf8 : Encoding::kShiftJis;
}

// The text of one block; nullopt when it does not decode.
std::optional<std::string_view> block_text(std::string_view bytes, Encoding encoding,
                                           std::string& decoded) {
  switch (encoding) {
    case Encoding::kUtf8:
      return bytes;
    case Encoding::kLossy:
      decoded = text::lossy_utf8(bytes);
      return decoded;
    case Encoding::kShiftJis: {
      auto text = decode_shift_jis(bytes);
      if (!text) return std::nullopt;
      decoded = std::move(*text);
      return decoded;
    }
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      // decode_file_text reads UTF-16 after its mark; it falls back to UTF-8 when that fails.
      std::string marked(encoding == Encoding::kUtf16Le ? "\xFF\xFE" : "\xFE\xFF");
      marked += bytes;
      DecodedText text = decode_file_text(marked);
      if (text.utf8) return std::nullopt;
      decoded = std::move(text.text);
      return decoded;
    }
  }
  return std::nullopt;
}

// Feeds the file from where it stands to `search`; false when a block does not decode. A file
// that may not decode is read to its end even after the search is over, since one bad block
// anywhere makes all of it lossy UTF-8.
Result<bool, std::error_code> search_blocks(FileBlocks& file, Encoding encoding,
                                            LineSearch search) {
  const bool may_fail = encoding != Encoding::kUtf8 && encoding != Encoding::kLossy;
  bool searching = true;
  std::string decoded;
  for (;;) {
    TRY(const std::string_view bytes, file.next(encoding));
    if (bytes.empty()) return true;
    const auto text = block_text(bytes, encoding, decoded);
    if (!text) return false;
    if (searching) searching = search.feed(*text, file.held().size() == bytes.size() && file.at_end());
    if (!searching && !may_fail) return true;
    file.consume(bytes.size());
  }
}

// Searches one plain file; the error of opening or reading it (what was found before stays).
std::error_code search_plain_file(FileBlocks& file, const Target& target,
                                  const LineSearcher& searcher, SearchTally& tally) {
  if (auto error = file.open(target.path)) return error;
  if (auto error = file.fill(kSniffBytes + 1)) return error;
  const Encoding encoding = sniff_encoding(file);
  const size_t records = tally.records.size();
  const size_t matches = tally.matches;
  const size_t spent = tally.spent;
  TRY(const bool decoded,
      search_blocks(file, encoding, LineSearch(searcher, tally, target.rel_path, "")));
  if (decoded) return {};
  tally.records.erase(tally.records.begin() + static_cast<ptrdiff_t>(records), tally.records.end());
  tally.matches = matches;
  tally.spent = spent;
  if (auto error = file.rewind()) return error;
  auto lossy = search_blocks(file, Encoding::kLossy, LineSearch(searcher, tally, target.rel_path, ""));
  return lossy ? std::error_code() : lossy.error();
}

std::string display_name(const fs::path& path) {
  return text::lossy_utf8(path.filename().string());
}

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
  return search_files_run(policy, budget, argument_text, kSearchBlockBytes);
}

AgentResult<std::string> search_files_run(const PathPolicy& policy, size_t budget,
                                          std::string_view argument_text, size_t block_bytes) {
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
  const LineSearcher searcher{regex, whole_text.get(), context};
  FileBlocks file(block_bytes);
  for (const auto& target : plan.targets) {
    if (tally.full()) break;
    if (auto kind = document_kind(target.path)) {
      search_document(target, *kind, plan, searcher, tally);
      continue;
    }
    const std::error_code error = search_plain_file(file, target, searcher, tally);
    file.close();
    if (error) tally.unreadable.push_back(fmt::format("{}（{}）", target.rel_path, error.message()));
  }
  for (auto& error : plan.walk_errors) tally.unreadable.push_back(std::move(error));
  return answer_text(tally, plan);
}

}  // namespace zor_core::agent::tools
