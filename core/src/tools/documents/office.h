// Text of Office documents: extract_office_text turns a DOCX, PPTX or EPUB file into labelled
// sections (and hands PDF and XLSX files to their own readers). The zip package and the XML text
// walk it reads with are zip_archive.h and part_text.h.
//
// Every failure is a Japanese text for the model; nothing is logged or written. No state is kept
// between calls, so several extractions may run at once on different threads.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "tools/documents/cache.h"
#include "tools/documents/document.h"
#include "tools/documents/pdf.h"
#include "util/result.h"

namespace zor_core::tools {

inline constexpr std::string_view kDocxNoBody = "docx の本文（word/document.xml）が見つかりません";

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

}  // namespace zor_core::tools
