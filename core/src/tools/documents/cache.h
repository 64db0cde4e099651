// The cache of document extractions behind read_file and search_files. Entries are
// keyed by the path with the file's size and modification time, so a changed file is read again;
// at most 16 entries and 32 MiB of section text are kept, least recently used evicted first.
// A failure of the document itself is kept like a document; a failure that may pass on a retry
// (the file could not be opened or read) is never kept.
//
// The cache calls the extractor through DocumentExtractor; a DocumentReader pairs one extractor
// with one cache and is made by the program's start-up and handed to every agent (tests hand a
// fake). Thread-safe: one lock guards the entries and is never held while extracting; documents
// are shared read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "tools/documents/document.h"
#include "util/mutex.h"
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
  // Must be safe to call from several threads at once. A stopped extraction ends early with a
  // failure that may pass.
  virtual Result<ExtractedDocument, ExtractFailure> extract(DocumentKind kind,
                                                            const std::filesystem::path& path,
                                                            std::stop_token stop) = 0;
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
                     const std::filesystem::path& path, std::stop_token stop = {});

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
  Mutex mutex_;
  std::list<Entry> entries_ GUARDED_BY(mutex_);  // most recently used first
  size_t total_bytes_ GUARDED_BY(mutex_) = 0;
};

// Bytes of all section labels and texts (notes not counted).
size_t document_text_bytes(const ExtractedDocument& document);

// An extractor and its cache.
class DocumentReader {
 public:
  explicit DocumentReader(std::shared_ptr<DocumentExtractor> extractor,
                          size_t max_entries = kExtractCacheEntries,
                          size_t max_bytes = kExtractCacheBytes);
  ExtractOutcome read(DocumentKind kind, const std::filesystem::path& path,
                      std::stop_token stop = {});

 private:
  std::shared_ptr<DocumentExtractor> extractor_;
  ExtractCache cache_;
};

inline constexpr std::string_view kNoDocumentReader =
    "この形式の文書を読む機能がまだ組み込まれていません";

// The reader's outcome; without a reader, the failure kNoDocumentReader. `stop` is the turn's:
// a cancelled call does not wait for a slow document.
ExtractOutcome read_document(DocumentReader* reader, DocumentKind kind,
                             const std::filesystem::path& path, std::stop_token stop = {});

}  // namespace zor_core::tools
