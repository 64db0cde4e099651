// The body of search_files: the lines matching a regular expression (RE2, case-insensitive
// unless asked, \d \w \s taken as Unicode classes) in one file or in every file of a walked
// folder, with context lines, grouped under the file (and document section) they come from.
// Plain files are read as UTF-8, UTF-16 after a byte-order mark, or Shift_JIS when their first
// 64 KiB are not UTF-8, and streamed in blocks of whole lines whatever their size; a NUL byte
// ends the search of a file. Documents are searched section by section through the extraction
// cache. At most 100 matches and the output budget are recorded.
// Synchronous, no shared state of its own; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "tools/documents/cache.h"
#include "tools/path_guard.h"
#include "tools/tool_error.h"

namespace zor_core::tools {

inline constexpr size_t kSearchWalkLimit = 20000;
// Plain files are read in blocks of about this many bytes, cut at a line end; a line longer
// than a block is held whole.
inline constexpr size_t kSearchBlockBytes = size_t{1} << 20;

// The pattern with \d \w \s (and their negations outside classes) turned into Unicode classes.
std::string unicode_classes(std::string_view pattern);

// Documents are read through `documents`; without one, each is listed as unreadable
// (kNoDocumentReader).
ToolResult<std::string> search_files_run(const PathPolicy& policy, size_t budget,
                                         std::string_view argument_text,
                                         DocumentReader* documents = nullptr,
                                         std::stop_token stop = {});

// What tests may change: where block edges fall, how long the documents of a folder may take
// (checked between documents and during one document's extraction), and whether blocks without
// the pattern's literals are skipped unsearched (off only to compare answers).
struct SearchFilesLimits {
  size_t block_bytes = kSearchBlockBytes;
  std::chrono::steady_clock::duration document_time = std::chrono::seconds(30);
  bool prefilter = true;
};

// The same with other limits: for tests only.
ToolResult<std::string> search_files_run(const PathPolicy& policy, size_t budget,
                                         std::string_view argument_text,
                                         const SearchFilesLimits& limits,
                                         DocumentReader* documents = nullptr,
                                         std::stop_token stop = {});

}  // namespace zor_core::tools
