/*
 * Decides from a path's text alone whether it names a readable document, and joins an extracted
 * document into one string. Neither touches the disk, so a folder called "a.pdf" is recognised
 * like a file, and the extension is trusted without a look at the content.
 */
#include "tools/documents/document.h"

#include <fmt/format.h>

#include "util/text.h"

namespace zor_core::tools {
namespace {

constexpr std::string_view kNotePrefix = "注意: ";
constexpr std::string_view kLockFilePrefix = "~$";

// The final component as written; none for "/", "", "." and a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path) {
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Removing just the dot exposes the slash before it to the next round: "a/b.pdf/./" becomes
    // "a/b.pdf/.", then "a/b.pdf/", then "a/b.pdf".
    if (path.ends_with("/.") || path == ".") {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

}  // namespace

std::optional<DocumentKind> document_kind(const std::filesystem::path& path) {
  const auto name = file_name(path.native());
  if (!name || !text::is_valid_utf8(*name)) return std::nullopt;
  if (name->starts_with(kLockFilePrefix)) return std::nullopt;
  const size_t dot = name->rfind('.');
  // No dot, or a name whose only dot is its first character: no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // The last dot counts: "report.v2.PDF" gives "pdf". A trailing dot gives an empty extension,
  // which matches no kind.
  const std::string ext = text::to_lower_ascii(name->substr(dot + 1));
  if (ext == "pdf") return DocumentKind::kPdf;
  if (ext == "docx") return DocumentKind::kDocx;
  if (ext == "pptx") return DocumentKind::kPptx;
  if (ext == "xlsx") return DocumentKind::kXlsx;
  if (ext == "epub") return DocumentKind::kEpub;
  return std::nullopt;
}

std::string render_document_text(const ExtractedDocument& document) {
  std::string out;
  // A flag rather than a test for empty output, because an empty first piece must still be
  // followed by a line feed.
  bool first = true;
  auto piece = [&](std::string_view a, std::string_view b = {}) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(a);
    out.append(b);
  };
  for (const std::string& note : document.notes) piece(kNotePrefix, note);
  for (const DocumentSection& section : document.sections) {
    if (section.label.empty()) {
      piece(section.text);
    } else {
      piece(fmt::format("--- {} ---\n", section.label), section.text);
    }
  }
  return out;
}

}  // namespace zor_core::tools
