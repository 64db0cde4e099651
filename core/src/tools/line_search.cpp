/*
 * Finds the matching lines of a text and records them with their context into a SearchTally.
 * LineSearcher::search hands a whole text to a LineSearch as one last block; otherwise blocks go
 * to feed in text order until it returns false. feed first tries to rule out the whole block, then
 * jumps between lines that may match and tests them one by one, and carry saves what the next
 * block needs. Line numbers run on across blocks through base_.
 */
#include "tools/line_search.h"

#include <algorithm>

#include "util/text.h"
#include "util/text_lines.h"

namespace zor_core::tools {
namespace {

constexpr size_t kMaxLineChars = 300;

// The 1-based number of the line holding `at`.
size_t line_at(const std::vector<std::string_view>& lines, const char* at) {
  // The views are ordered by address, so the index of the first line starting after `at` is the
  // number wanted: with starts 0, 4 and 9, offset 5 gives 2.
  const auto after =
      std::upper_bound(lines.begin(), lines.end(), at,
                       [](const char* p, std::string_view line) { return p < line.data(); });
  return static_cast<size_t>(after - lines.begin());
}

// Has to agree with the number of lines split_lines_into yields, as feed advances base_ by either:
// "a\nb" and "a\nb\n" both count 2, an empty text 0.
size_t line_count(std::string_view text) {
  const auto feeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Where the last `count` lines of `text` start; it has at least that many.
size_t last_lines_start(std::string_view text, size_t count) {
  // A final line feed closes the last line and starts no new one. For "a\nb\nc\n" and count 2,
  // `start` goes to 4 and then to 2. Asking for more lines than there are would set `end` to npos
  // and begin again from the back.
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
  // One character more than the limit is kept, so that record_search_line still sees the line as
  // too long and adds the ellipsis.
  return std::string(line.substr(0, 4 * (kMaxLineChars + 1)));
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
  // A cut line costs 301 + 8 = 309 and an empty one 8. As fullness is tested before recording, the
  // last record may take `spent` past the budget.
  tally.spent += chars + 8;
  tally.records.push_back(
      {std::string(source), std::string(label), std::move(text), line_number, is_match});
}

std::unique_ptr<RE2> whole_text_regex(const std::string& pattern, RE2::Options options) {
  // A plain text test that also turns down harmless patterns such as "\$". That costs only speed:
  // without this regex feed tests the lines one by one.
  if (pattern.find('$') != std::string::npos || pattern.find("\\A") != std::string::npos ||
      pattern.find("\\z") != std::string::npos || pattern.find("(?") != std::string::npos)
    return nullptr;
  options.set_never_nl(true);
  auto regex = std::make_unique<RE2>("(?m)" + pattern, options);
  return regex->ok() ? std::move(regex) : nullptr;
}

const char* LineSearcher::next_match(std::string_view text, size_t from) const {
  re2::StringPiece match;
  if (!whole_text->Match(text, from, text.size(), RE2::UNANCHORED, &match, 1)) return nullptr;
  return match.data();
}

void LineSearcher::search(std::string_view text, SearchTally& tally, std::string_view source,
                          std::string_view label) const {
  LineSearch(*this, tally, source, label).feed(text, true);
}

bool LineSearch::feed(std::string_view text, bool last) {
  if (over_) return false;
  // Set before any work so that carry does nothing after the last block.
  over_ = last;
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    text = text.substr(0, nul);
    over_ = true;
  }
  // True when the after-context of an earlier match reaches into this block; its first lines must
  // then be recorded even if nothing here matches.
  const bool owed = after_end_ > base_;
  // A block without the literals every match holds has no match: only owed context is left.
  const bool may_match = !searcher_.prefilter || searcher_.prefilter->may_match(text);
  if (!owed && (!may_match || (searcher_.whole_text && !searcher_.next_match(text, 0)))) {
    if (!over_) carry(text, line_count(text));
    return !over_;
  }
  lines_.clear();
  text::split_lines_into(text, lines_);
  const uint64_t context = searcher_.context;
  for (size_t i = 1; i <= lines_.size() && !tally_.full(); ++i) {
    if (!may_match && base_ + i > after_end_) break;
    if (may_match && searcher_.whole_text && base_ + i > after_end_) {
      const char* match =
          searcher_.next_match(text, static_cast<size_t>(lines_[i - 1].data() - text.data()));
      if (!match) break;
      i = std::max(i, line_at(lines_, match));
    }
    const uint64_t number = base_ + i;
    std::string_view line = lines_[i - 1];
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The scan only proposes a line; this test decides, on the line without its "\r".
    if (may_match && RE2::PartialMatch(line, searcher_.regex)) {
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

std::string_view LineSearch::line_text(uint64_t number) const {
  if (number > base_) return lines_[number - base_ - 1];
  return before_[before_.size() - 1 - (base_ - number)];
}

void LineSearch::carry(std::string_view text, size_t count) {
  if (over_) return;
  base_ += count;
  const size_t keep = std::min(count, searcher_.context);
  if (keep == 0) return;
  const size_t held = before_.size() + keep;
  // Drops just enough old copies: context 3, two held and two new ones erase one. `keep` never
  // exceeds the context, so no more than the held lines are erased.
  if (held > searcher_.context)
    before_.erase(before_.begin(),
                  before_.begin() + static_cast<ptrdiff_t>(held - searcher_.context));
  std::vector<std::string_view> tail;
  text::split_lines_into(text.substr(last_lines_start(text, keep)), tail);
  for (std::string_view line : tail) before_.push_back(context_copy(line));
}

}  // namespace zor_core::tools
