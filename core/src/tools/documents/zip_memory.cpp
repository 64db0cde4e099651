/*
 * Opens, closes and reads back zip archives held in memory, and expands single entries under a
 * size cap. MemoryZip holds two references to one libzip source: the archive's own, which closing
 * uses up, and an extra one through which finish reads the written bytes afterwards. Call finish
 * at most once, because it clears the archive handle it starts from. read_zip_entry works on a
 * bare archive handle and keeps no state.
 */
#include "tools/documents/zip_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zor_core::tools {
namespace {

std::string error_string(zip_error_t* error) {
  // The text is copied before the fini call, which may free the string libzip returned.
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

}  // namespace

Result<MemoryZip, std::string> MemoryZip::open(std::string_view bytes, int flags) {
  zip_error_t error;
  zip_error_init(&error);
  // A writable archive gets a copy that libzip owns: when it rewrites the buffer it may free
  // the parts it replaced, which must never be the caller's memory.
  const bool writable = (flags & ZIP_RDONLY) == 0;
  void* data = bytes.empty() ? nullptr : const_cast<char*>(bytes.data());
  if (writable && data != nullptr) {
    data = std::malloc(bytes.size());
    if (data == nullptr) return std::string("out of memory");
    std::memcpy(data, bytes.data(), bytes.size());
  }
  zip_source_t* source =
      zip_source_buffer_create(data, bytes.size(), writable && data != nullptr ? 1 : 0, &error);
  if (source == nullptr) {
    if (writable) std::free(data);
    return error_string(&error);
  }
  zip_t* archive = zip_open_from_source(source, flags, &error);
  if (archive == nullptr) {
    // A failed open leaves the source with the caller; a successful one hands it to the archive.
    zip_source_free(source);
    return error_string(&error);
  }
  zip_error_fini(&error);
  // This second reference keeps the source alive when zip_close or zip_discard drops the archive's
  // own.
  zip_source_keep(source);
  return MemoryZip(archive, source);
}

MemoryZip::MemoryZip(MemoryZip&& other) noexcept
    : archive_(other.archive_), source_(other.source_) {
  // Clearing both handles keeps the moved-from object's destructor from releasing them again.
  other.archive_ = nullptr;
  other.source_ = nullptr;
}

MemoryZip::~MemoryZip() {
  if (archive_ != nullptr) zip_discard(archive_);
  if (source_ != nullptr) zip_source_free(source_);
}

std::string MemoryZip::error_text() const {
  return archive_ == nullptr ? std::string("archive closed") : std::string(zip_strerror(archive_));
}

Result<ZipBytes, std::string> MemoryZip::finish() {
  if (zip_close(archive_) != 0) {
    // A failed zip_close leaves the archive open, so its text is read first and the archive then
    // discarded. Clearing the handle stops the destructor from discarding it twice.
    std::string text = error_text();
    zip_discard(archive_);
    archive_ = nullptr;
    return text;
  }
  archive_ = nullptr;
  if (zip_source_open(source_) != 0)
    return std::string(zip_error_strerror(zip_source_error(source_)));
  std::string out;
  char buffer[64 * 1024];
  while (true) {
    const zip_int64_t n = zip_source_read(source_, buffer, sizeof buffer);
    if (n < 0) {
      std::string text = zip_error_strerror(zip_source_error(source_));
      zip_source_close(source_);
      return text;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  zip_source_close(source_);
  return ZipBytes{std::move(out)};
}

Result<std::string, ZipEntryError> read_zip_entry(zip_t* archive, zip_int64_t index, uint64_t cap) {
  using Kind = ZipEntryError::Kind;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    return ZipEntryError{Kind::kUnopenable, zip_strerror(archive)};
  }
  if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > cap)
    return ZipEntryError{Kind::kTooLarge, {}};
  zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return ZipEntryError{Kind::kUnopenable, zip_strerror(archive)};
  std::string out;
  // The declared size (already within the cap) spares regrowing a large part as it is read.
  if ((stat.valid & ZIP_STAT_SIZE) != 0) out.reserve(stat.size);
  char buffer[64 * 1024];
  while (true) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      std::string error = zip_file_strerror(file);
      zip_fclose(file);
      return ZipEntryError{Kind::kUnreadable, std::move(error)};
    }
    if (n == 0) break;
    // The check comes before the append, so out never exceeds cap: with a cap of 100 and 90 bytes
    // held, a read of 20 gives kTooLarge, while a read of 10 is kept.
    if (out.size() + static_cast<uint64_t>(n) > cap) {
      zip_fclose(file);
      return ZipEntryError{Kind::kTooLarge, {}};
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  zip_fclose(file);
  return out;
}

}  // namespace zor_core::tools
