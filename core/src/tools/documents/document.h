// What every document reader shares: recognising a path as a PDF, Word, PowerPoint, Excel or
// EPUB document by its name, the extracted structure (labelled sections plus notes), and the one
// text read_file shows of it. Pure functions; an ExtractedDocument never changes once built and
// may be shared read-only between threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zor_core::tools {

enum class DocumentKind { kPdf, kDocx, kPptx, kXlsx, kEpub };

// What an Office reader answers when its stop token fires part-way.
inline constexpr std::string_view kDocumentStopped = "文書を読めません: stopped";

// How often a reader walking one part looks at its stop token: every this many XML events.
inline constexpr size_t kStopCheckEvents = 4096;
inline bool stop_due(const std::stop_token& stop, size_t& events) {
  return ++events % kStopCheckEvents == 0 && stop.stop_requested();
}

// A labelled part of a document: "p.3", "スライド 2", "スライド 2 のノート", "ヘッダー", a sheet
// name, a chapter's entry path, or empty for a DOCX body.
struct DocumentSection {
  std::string label;
  std::string text;
};

struct ExtractedDocument {
  std::vector<DocumentSection> sections;
  std::vector<std::string> notes;  // remarks about the extraction, shown first
};

// The kind by the file name's extension (ASCII case ignored), or nullopt: no name, a name that
// is not UTF-8, an Office lock file ("~$..."), no extension, or any other extension.
std::optional<DocumentKind> document_kind(const std::filesystem::path& path);

// "注意: {note}" per note, then per section "--- {label} ---\n{text}" (or the text alone when
// the label is empty), joined by single line feeds.
std::string render_document_text(const ExtractedDocument& document);

}  // namespace zor_core::tools
