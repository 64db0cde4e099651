// The zip package of a DOCX, PPTX, XLSX or EPUB file as the document readers see it: the whole
// file in memory with libzip's directory over it, entries read as UTF-8 text within caps on what
// they may expand to, and the helpers that order and resolve the package's part names.
//
// Failures are Japanese texts for the model. An archive has one owner and is not shared between
// threads; the name helpers are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/documents/zip_memory.h"
#include "util/result.h"

namespace zor_core::tools {

inline constexpr std::string_view kOfficeCannotOpen = "ファイルを開けません: {}";
inline constexpr std::string_view kOfficeNotZip = "zip として読めません: {}";
inline constexpr std::string_view kOfficeEntryUnreadable = "{} を読めません: {}";

// A small zip can claim to expand to gigabytes: these bound what one entry, and all entries of
// one archive together, may decompress to.
inline constexpr uint64_t kMaxZipEntryBytes = 256ull << 20;
inline constexpr uint64_t kMaxZipTotalBytes = 512ull << 20;

// Closed when dropped.
class ZipArchive {
 public:
  static Result<ZipArchive, std::string> open(const std::filesystem::path& path);

  // Entry names in directory order.
  const std::vector<std::string>& names() const { return names_; }
  // The entry's bytes as UTF-8 text; nullopt when there is no such entry. Counts against the
  // archive's total cap.
  Result<std::optional<std::string>, std::string> read_text(const std::string& name);

 private:
  ZipArchive(std::unique_ptr<std::string> bytes, MemoryZip zip)
      : bytes_(std::move(bytes)), zip_(std::move(zip)) {}
  std::unique_ptr<std::string> bytes_;  // outlives zip_, which reads it in place
  MemoryZip zip_;
  std::vector<std::string> names_;
  uint64_t expanded_ = 0;
};

// The number of the last run of ASCII digits in the name; 0 when none or too large for 32 bits.
uint32_t part_number(std::string_view name);
// Sorts by (part_number, bytes).
void sort_in_part_order(std::vector<std::string>& names);
bool is_html_entry_name(std::string_view name);
// The relationships part of a part: "a/b.xml" -> "a/_rels/b.xml.rels".
std::string rels_part_name(std::string_view part);
// A relationship target resolved against a folder: "." and empty segments skipped, ".." drops
// one; a target starting with '/' is taken from the package root.
std::string resolve_part_path(std::string_view folder, std::string_view target);

}  // namespace zor_core::tools
