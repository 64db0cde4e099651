/*
 * Serves document extractions from a bounded list and runs the extractor on a miss. A read passes
 * the extractor to the cache, which takes the file's size and time, searches under the lock,
 * extracts with the lock released, then locks again to store and evict. Two threads that miss on
 * one file may therefore both extract it, and the later store replaces the earlier.
 */
#include "tools/documents/cache.h"

#include <system_error>
#include <utility>

namespace zor_core::tools {
namespace {

namespace fs = std::filesystem;

size_t outcome_bytes(const ExtractOutcome& outcome) {
  return outcome ? document_text_bytes(**outcome) : outcome.error().size();
}

}  // namespace

size_t document_text_bytes(const ExtractedDocument& document) {
  size_t bytes = 0;
  for (const auto& section : document.sections) bytes += section.label.size() + section.text.size();
  return bytes;
}

ExtractCache::ExtractCache(size_t max_entries, size_t max_bytes)
    : max_entries_(max_entries), max_bytes_(max_bytes) {}

// The document kind is not compared, so a path must come with the same kind on every call.
bool ExtractCache::same_key(const Key& a, const Key& b) {
  return a.size == b.size && a.path == b.path && a.modified == b.modified;
}

ExtractOutcome ExtractCache::get(DocumentExtractor& extractor, DocumentKind kind,
                                 const fs::path& path, std::stop_token stop) {
  auto run = [&]() -> std::pair<ExtractOutcome, bool> {
    auto result = extractor.extract(kind, path, stop);
    // A stopped extraction says nothing about the file.
    const bool keep = result ? true : !result.error().may_pass && !stop.stop_requested();
    if (!result) return {ExtractOutcome(result.error().text), keep};
    return {ExtractOutcome(std::make_shared<const ExtractedDocument>(std::move(result).value())),
            true};
  };

  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return run().first;
  // Taken before extracting: if the file changes meanwhile, the result sits under the old size and
  // time, and a later lookup with new ones misses it.
  Key key{path, size, std::nullopt};
  const auto modified = fs::last_write_time(path, ec);
  if (!ec) key.modified = modified;

  {
    MutexLock lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!same_key(it->key, key)) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().value;
    }
  }

  auto [outcome, keep] = run();
  const size_t bytes = outcome_bytes(outcome);
  if (!keep || bytes > max_bytes_) return outcome;

  MutexLock lock(mutex_);
  // Another thread may have stored this key while the lock was free. Removing its entry and bytes
  // keeps total_bytes_ equal to the sum over the list.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!same_key(it->key, key)) continue;
    total_bytes_ -= it->bytes;
    entries_.erase(it);
    break;
  }
  entries_.push_front(Entry{std::move(key), outcome, bytes});
  total_bytes_ += bytes;
  // The new entry fits max_bytes_ by itself, so the byte limit stops short of it; with
  // max_entries_ of 0 it goes too, and the caller still gets its copy.
  while (entries_.size() > max_entries_ || total_bytes_ > max_bytes_) {
    total_bytes_ -= entries_.back().bytes;
    entries_.pop_back();
  }
  return outcome;
}

DocumentReader::DocumentReader(std::shared_ptr<DocumentExtractor> extractor, size_t max_entries,
                               size_t max_bytes)
    : extractor_(std::move(extractor)), cache_(max_entries, max_bytes) {}

ExtractOutcome DocumentReader::read(DocumentKind kind, const fs::path& path, std::stop_token stop) {
  return cache_.get(*extractor_, kind, path, std::move(stop));
}

ExtractOutcome read_document(DocumentReader* reader, DocumentKind kind, const fs::path& path,
                             std::stop_token stop) {
  if (reader == nullptr) return ExtractOutcome(std::string(kNoDocumentReader));
  return reader->read(kind, path, std::move(stop));
}

}  // namespace zor_core::tools
