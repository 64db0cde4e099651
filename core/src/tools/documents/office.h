// Text of Office documents: extract_office_text turns a DOCX, PPTX or EPUB file into labelled
// sections (and hands PDF and XLSX files to their own readers). Also here, for the readers of
// this folder: a read-only zip archive over the file's bytes with caps on what its entries may
// expand to, the XML text walk of DOCX and PPTX parts, and the line and name helpers.
//
// Every failure is a Japanese text for the model; nothing is logged or written. No state is kept
// between calls, so several extractions may run at once on different threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/documents/cache.h"
#include "tools/documents/document.h"
#include "tools/documents/pdf.h"
#include "tools/documents/xml_tree.h"
#include "tools/documents/zip_memory.h"
#include "util/result.h"

namespace zor_core::tools {

inline constexpr std::string_view kOfficeCannotOpen = "ファイルを開けません: {}";
inline constexpr std::string_view kOfficeNotZip = "zip として読めません: {}";
inline constexpr std::string_view kOfficeEntryUnreadable = "{} を読めません: {}";
inline constexpr std::string_view kOfficeXmlUnreadable = "XML を解釈できません: {}";
inline constexpr std::string_view kDocxNoBody = "docx の本文（word/document.xml）が見つかりません";

// A small zip can claim to expand to gigabytes: these bound what one entry, and all entries of
// one archive together, may decompress to.
inline constexpr uint64_t kMaxZipEntryBytes = 256ull << 20;
inline constexpr uint64_t kMaxZipTotalBytes = 512ull << 20;

using ExtractResult = Result<ExtractedDocument, std::string>;

ExtractResult extract_office_text(DocumentKind kind, const std::filesystem::path& path,
                                  const PdfWorkerOptions& pdf_worker = {},
                                  std::stop_token stop = {});

// The readers behind the document cache. A file that could not be opened may open on a retry,
// so that failure is marked as one not to keep.
class OfficeExtractor final : public DocumentExtractor {
 public:
  explicit OfficeExtractor(PdfWorkerOptions pdf_worker = {}) : pdf_worker_(std::move(pdf_worker)) {}
  Result<ExtractedDocument, ExtractFailure> extract(DocumentKind kind,
                                                    const std::filesystem::path& path,
                                                    std::stop_token stop) override;

 private:
  PdfWorkerOptions pdf_worker_;
};

// A reader over an OfficeExtractor with the default cache: what start-up hands to every agent.
std::shared_ptr<DocumentReader> office_document_reader(PdfWorkerOptions pdf_worker = {});

// ---- helpers of the document readers ----------------------------------------------------------

// The whole file in memory with libzip's directory over it. One owner; closed when dropped.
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

// The part after the last ':' of an element or attribute name.
std::string_view local_name(std::string_view name);
// The value of the first well-formed attribute with this local name in a tag's markup; raw
// (references kept), invalid UTF-8 replaced.
std::optional<std::string> attribute_by_local_name(std::string_view tag, std::string_view local);

// The text inside `text_element` elements, with a line break at the end of each break element
// and at each empty break element, then normalize_text_lines. Names compare by local name.
Result<std::string, std::string> collect_part_text(std::string_view xml,
                                                   std::string_view text_element,
                                                   const std::vector<std::string_view>& breaks);
// Lines trimmed of White_Space, leading and trailing empty lines dropped, runs of empty lines
// made one.
std::string normalize_text_lines(std::string_view text);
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
