// The body of search_files: the lines matching a regular expression (RE2, case-insensitive
// unless asked, \d \w \s taken as Unicode classes) in one file or in every file of a walked
// folder, with context lines, grouped under the file (and document section) they come from.
// Plain files are read as UTF-8, UTF-16 after a byte-order mark, or Shift_JIS when their first
// 64 KiB are not UTF-8, and streamed in blocks of whole lines whatever their size; a NUL byte
// ends the search of a file. Documents are searched section by section through the extraction
// cache. At most 100 matches and the output budget are recorded.
// Synchronous, no shared state of its own; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent_error.h"
#include "agent/path_guard.h"

namespace zor_core::agent::tools {

inline constexpr size_t kSearchMaxMatches = 100;
inline constexpr size_t kSearchWalkLimit = 20000;
// Plain files are read in blocks of about this many bytes, cut at a line end; a line longer
// than a block is held whole.
inline constexpr size_t kSearchBlockBytes = size_t{1} << 20;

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

// The pattern with \d \w \s (and their negations outside classes) turned into Unicode classes.
std::string unicode_classes(std::string_view pattern);

AgentResult<std::string> search_files_run(const PathPolicy& policy, size_t budget,
                                          std::string_view argument_text);

// The same with another block size: for tests only, which put block edges where they want them.
AgentResult<std::string> search_files_run(const PathPolicy& policy, size_t budget,
                                          std::string_view argument_text, size_t block_bytes);

}  // namespace zor_core::agent::tools
