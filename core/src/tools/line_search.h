// The line search behind search_files: the lines of a text that match a regular expression,
// with the context lines around them, each line once, recorded into a tally that stops at 100
// matches or at the output budget. A text comes whole (a document section) or in blocks of
// whole lines (a plain file); a LineSearch carries the line count and the context across block
// edges. A NUL byte ends the search of a text.
// A LineSearcher borrows its regular expressions and prefilter; a LineSearch borrows its searcher,
// tally, source and label, which must outlive it. Nothing here fails. A LineSearcher only reads
// (RE2 is thread-safe); a tally and a LineSearch belong to one thread.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/regex_prefilter.h"

namespace zor_core::tools {

inline constexpr size_t kSearchMaxMatches = 100;

struct SearchRecord {
  std::string source;
  std::string label;
  std::string text;
  uint64_t line_number = 0;
  bool is_match = false;
};

struct SearchTally {
  std::vector<SearchRecord> records;
  std::vector<std::pair<std::string, uint64_t>> too_large;
  std::vector<std::string> timed_out;
  std::vector<std::string> unreadable;
  size_t matches = 0;
  size_t budget = 0;
  size_t spent = 0;

  bool full() const { return matches >= kSearchMaxMatches || spent >= budget; }
};

// Records one reported line unless the tally is full; the text is cut to 300 characters.
void record_search_line(SearchTally& tally, std::string_view source, std::string_view label,
                        uint64_t line_number, std::string_view line, bool is_match);

// The scan that finds where the next line that may match is, so that lines far from any match
// are never searched one by one. It sees every match a line has: no match crosses a line feed
// (never_nl) and ^ matches after one. Patterns with $, \A, \z or inline flags get none: a line
// ends before its "\r" there, and flags could turn the multi-line ^ off.
std::unique_ptr<RE2> whole_text_regex(const std::string& pattern, RE2::Options options);

// The settings of a search: every matching line and the context around it, each line once.
struct LineSearcher {
  const RE2& regex;
  const RE2* whole_text;  // null: every line is searched
  size_t context;
  const RegexPrefilter* prefilter = nullptr;  // null: every block is searched

  // Where the whole-text scan's first match at or after `from` starts; null when there is none.
  const char* next_match(std::string_view text, size_t from) const;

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
  bool feed(std::string_view text, bool last);

 private:
  // A line of this block, or a copy of one of the lines before it.
  std::string_view line_text(uint64_t number) const;

  void carry(std::string_view text, size_t count);

  const LineSearcher& searcher_;
  SearchTally& tally_;
  std::string_view source_;
  std::string_view label_;
  uint64_t base_ = 0;                // lines before the current block
  uint64_t recorded_ = 0;            // lines 1..recorded_ are done
  uint64_t after_end_ = 0;           // context after a match reaches this line
  std::vector<std::string> before_;  // lines up to base_, at most `context` of them
  std::vector<std::string_view> lines_;
  bool over_ = false;
};

}  // namespace zor_core::tools
