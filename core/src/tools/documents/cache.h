// The process-wide cache of document extractions behind read_file and search_files. Entries are
// keyed by the path with the file's size and modification time, so a changed file is read again;
// at most 16 entries and 32 MiB of section text are kept, least recently used evicted first.
// A failure of the document itself is kept like a document; a failure that may pass on a retry
// (the file could not be opened or read) is never kept.
//
// The cache calls the extractor through DocumentExtractor. Thread-safe: one lock guards the
// entries and is never held while extracting; documents are shared read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tools/documents/document.h"
#include "util/result.h"

namespace zor_core::tools {

using SharedDocument = std::shared_ptr<const ExtractedDocument>;
// A shared document, or the failure text the caller shows.
using ExtractOutcome = Result<SharedDocument, std::string>;

struct ExtractFailure {
  std::string text;
  // True when a later attempt may succeed on the unchanged file (an I/O error rather than a
  // malformed document); such failures are not cached.
  bool may_pass = false;
};

class DocumentExtractor {
 public:
  virtual ~DocumentExtractor() = default;
  // Must be safe to call from several threads at once.
  virtual Result<ExtractedDocument, ExtractFailure> extract(DocumentKind kind,
                                                            const std::filesystem::path& path) = 0;
};

inline constexpr size_t kExtractCacheEntries = 16;
inline constexpr size_t kExtractCacheBytes = 0x2000000;  // 32 MiB

class ExtractCache {
 public:
  explicit ExtractCache(size_t max_entries = kExtractCacheEntries,
                        size_t max_bytes = kExtractCacheBytes);

  // The cached outcome for the file, else the extractor's (stored unless too large or may
  // pass). When the metadata cannot be read, extracts without the cache.
  ExtractOutcome get(DocumentExtractor& extractor, DocumentKind kind,
                     const std::filesystem::path& path);

 private:
  struct Key {
    std::filesystem::path path;
    uint64_t size = 0;
    std::optional<std::filesystem::file_time_type> modified;
  };
  struct Entry {
    Key key;
    ExtractOutcome value;
    size_t bytes = 0;
  };
  static bool same_key(const Key& a, const Key& b);

  size_t max_entries_;
  size_t max_bytes_;
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  size_t total_bytes_ = 0;
};

// Bytes of all section labels and texts (notes not counted).
size_t document_text_bytes(const ExtractedDocument& document);

// The process-wide extractor. Until the document readers are installed, every extraction fails
// with a text saying the format cannot be read yet.
DocumentExtractor& document_extractor();
// Replaces the process-wide extractor; `extractor` must outlive every later call. Null restores
// the default.
void set_document_extractor(DocumentExtractor* extractor);

// process cache + process extractor.
ExtractOutcome extract_cached(DocumentKind kind, const std::filesystem::path& path);

}  // namespace zor_core::tools
