/*
 * Turns DOCX, PPTX and EPUB packages into labelled sections and routes PDF and XLSX to their own
 * readers. The extractor class calls the dispatcher, which picks a reader by kind; a package
 * reader opens the zip, chooses its parts, and reads and converts them in output order. An error
 * while opening the zip, reading a chosen part or walking its text ends the extraction with no
 * partial document. Malformed XML in a slide's relationships or in the EPUB spine costs just the
 * notes or the reading order.
 */
#include "tools/documents/office.h"

#include <fmt/format.h>
#include <gumbo.h>

#include <map>
#include <memory>

#include "tools/documents/part_text.h"
#include "tools/documents/pdf.h"
#include "tools/documents/xlsx.h"
#include "tools/documents/xml_tree.h"
#include "tools/documents/zip_archive.h"
#include "tools/docx_package.h"

namespace zor_core::tools {
namespace {

using xml_tree::XmlEventKind;
using xml_tree::XmlReader;

// The end tag of a paragraph and an empty break tag each end a line in collect_part_text. Only the
// part after the colon is compared there, so a file using another namespace prefix reads the same.
const std::vector<std::string_view> kDocxBreaks = {"w:p", "w:br"};
const std::vector<std::string_view> kPptxBreaks = {"a:p", "a:br"};

struct DocxExtra {
  std::string_view prefix;
  std::string_view label;
};
// The order here is the order of sections after the body. An entry is a name prefix, so
// "word/header" takes in header1.xml and header2.xml, each becoming its own section under the same
// label.
constexpr DocxExtra kDocxExtras[] = {
    {"word/header", "ヘッダー"},       {"word/footer", "フッター"},
    {"word/footnotes.xml", "脚注"},    {"word/endnotes.xml", "文末脚注"},
    {"word/comments.xml", "コメント"},
};

std::vector<std::string> names_matching(const ZipArchive& archive, std::string_view prefix,
                                        std::string_view suffix, size_t min_size = 0) {
  std::vector<std::string> out;
  for (const auto& name : archive.names()) {
    if (name.size() >= min_size && name.starts_with(prefix) && name.ends_with(suffix)) {
      out.push_back(name);
    }
  }
  sort_in_part_order(out);
  return out;
}

// One part's text; the walk looks at the stop token as it goes.
Result<std::string, std::string> part_text(const std::string& xml, std::string_view text_element,
                                           const std::vector<std::string_view>& breaks,
                                           const std::stop_token& stop) {
  // The character limit holds for each part separately, so a document with many parts can exceed
  // it in total.
  return collect_part_text(xml, text_element, breaks, kMaxPartTextChars, stop);
}

// One part, unless the stop token fired: a stopped reading inflates nothing more.
Result<std::optional<std::string>, std::string> read_part(ZipArchive& archive,
                                                          const std::string& name,
                                                          const std::stop_token& stop) {
  if (stop.stop_requested()) return std::string(kDocumentStopped);
  return archive.read_text(name);
}

ExtractResult extract_docx(const std::filesystem::path& path, const std::stop_token& stop) {
  TRY(auto archive, ZipArchive::open(path));
  TRY(auto body, read_part(archive, std::string(kDocxMainPart), stop));
  // The body is the one part a DOCX cannot do without; the extras below are skipped when they give
  // no value.
  if (!body) return std::string(kDocxNoBody);
  ExtractedDocument document;
  TRY(auto body_text, part_text(*body, "w:t", kDocxBreaks, stop));
  // The body is added even when its text is empty, and its empty label makes render_document_text
  // leave out the heading line. Extras with no text are dropped.
  document.sections.push_back({"", std::move(body_text)});
  for (const auto& extra : kDocxExtras) {
    for (const auto& name : names_matching(archive, extra.prefix, ".xml")) {
      TRY(auto part, read_part(archive, name, stop));
      if (!part) continue;
      TRY(auto text, part_text(*part, "w:t", kDocxBreaks, stop));
      if (!text.empty()) document.sections.push_back({std::string(extra.label), std::move(text)});
    }
  }
  return document;
}

// The notes target of a slide's relationships, if any; a malformed part ends the scan quietly.
std::optional<std::string> notes_target(std::string_view rels) {
  XmlReader reader(rels);
  while (true) {
    auto event = reader.next();
    if (!event || !event->has_value()) return std::nullopt;
    const auto& e = **event;
    if ((e.kind != XmlEventKind::kStartTag && e.kind != XmlEventKind::kEmptyTag) ||
        local_name(e.name) != "Relationship") {
      continue;
    }
    // Event spans are offsets into the text given to the reader, so this cuts out the whole raw
    // tag for the attribute lookup.
    const std::string_view tag = rels.substr(e.span.start, e.span.size());
    const auto type = attribute_by_local_name(tag, "Type");
    if (!type) continue;
    const size_t slash = type->rfind('/');
    if (std::string_view(*type).substr(slash == std::string::npos ? 0 : slash + 1) !=
        "notesSlide") {
      continue;
    }
    if (auto target = attribute_by_local_name(tag, "Target")) return target;
  }
}

ExtractResult extract_pptx(const std::filesystem::path& path, const std::stop_token& stop) {
  TRY(auto archive, ZipArchive::open(path));
  ExtractedDocument document;
  const auto slides = names_matching(archive, "ppt/slides/slide", ".xml", 16);
  for (size_t i = 0; i < slides.size(); ++i) {
    // The number is the position in the sorted list, not the digits in the part's name, and it
    // advances past a slide that gives no value. If the second is skipped, the third is still
    // labelled 3.
    const size_t number = i + 1;
    TRY(auto slide, read_part(archive, slides[i], stop));
    if (!slide) continue;
    TRY(auto text, part_text(*slide, "a:t", kPptxBreaks, stop));
    // Added before the relationships are looked at, so a slide without notes keeps its section. An
    // empty slide keeps one as well, while empty notes get none.
    document.sections.push_back({fmt::format("スライド {}", number), std::move(text)});
    TRY(auto rels, read_part(archive, rels_part_name(slides[i]), stop));
    if (!rels) continue;
    const auto target = notes_target(*rels);
    if (!target) continue;
    // Relationship targets are written relative to the slide's folder, hence the base;
    // "../notesSlides/notesSlide1.xml" means a part under "ppt/notesSlides".
    TRY(auto notes, read_part(archive, resolve_part_path("ppt/slides", *target), stop));
    if (!notes) continue;
    TRY(auto notes_text, part_text(*notes, "a:t", kPptxBreaks, stop));
    if (!notes_text.empty()) {
      document.sections.push_back(
          {fmt::format("スライド {} のノート", number), std::move(notes_text)});
    }
  }
  return document;
}

// Calls `visit(tag)` for every start or empty tag with this local name; false on a reader error.
template <typename Visit>
bool scan_tags(std::string_view xml, std::string_view local, Visit&& visit) {
  XmlReader reader(xml);
  while (true) {
    auto event = reader.next();
    if (!event) return false;
    if (!event->has_value()) return true;
    const auto& e = **event;
    if ((e.kind == XmlEventKind::kStartTag || e.kind == XmlEventKind::kEmptyTag) &&
        local_name(e.name) == local) {
      // A visitor returns true to go on and false to stop. Stopping early still counts as success,
      // so false from scan_tags means unreadable XML alone.
      if (!visit(xml.substr(e.span.start, e.span.size()))) return true;
    }
  }
}

// The chapters named by the package document's spine; empty when anything on the way fails.
std::vector<std::string> epub_spine_chapters(ZipArchive& archive) {
  auto container = archive.read_text("META-INF/container.xml");
  if (!container || !container->has_value()) return {};
  std::optional<std::string> package_path;
  // Stops at the first rootfile that has a full-path. The scan's own result is not needed, since a
  // missing path says enough.
  scan_tags(**container, "rootfile", [&](std::string_view tag) {
    package_path = attribute_by_local_name(tag, "full-path");
    return !package_path.has_value();
  });
  if (!package_path) return {};
  auto package = archive.read_text(*package_path);
  if (!package || !package->has_value()) return {};
  const std::string& opf = **package;
  const size_t slash = package_path->rfind('/');
  // Manifest hrefs are relative to the package document: with "OEBPS/content.opf" the folder is
  // "OEBPS" and "ch1.xhtml" becomes "OEBPS/ch1.xhtml". A package at the root gives an empty
  // folder, and the href is used without a leading slash.
  const std::string folder = slash == std::string::npos ? "" : package_path->substr(0, slash);
  std::map<std::string, std::string> manifest;
  const bool manifest_ok = scan_tags(opf, "item", [&](std::string_view tag) {
    auto id = attribute_by_local_name(tag, "id");
    auto href = attribute_by_local_name(tag, "href");
    // When an id occurs twice, the later href wins.
    if (id && href) manifest[*id] = *href;
    return true;
  });
  if (!manifest_ok) return {};
  std::vector<std::string> idrefs;
  const bool spine_ok = scan_tags(opf, "itemref", [&](std::string_view tag) {
    if (auto idref = attribute_by_local_name(tag, "idref")) idrefs.push_back(*idref);
    return true;
  });
  if (!spine_ok) return {};
  std::vector<std::string> chapters;
  // Follows the spine's order, not the manifest's, and keeps repeats. An idref absent from the
  // manifest is passed over.
  for (const auto& idref : idrefs) {
    const auto found = manifest.find(idref);
    if (found == manifest.end()) continue;
    std::string chapter =
        folder.empty() ? found->second : fmt::format("{}/{}", folder, found->second);
    if (is_html_entry_name(chapter)) chapters.push_back(std::move(chapter));
  }
  return chapters;
}

// Appends the text below the root in document order. The explicit stack keeps deeply nested markup
// from using up the call stack; node types not handled here, such as comments, add nothing.
void append_html_text(const GumboNode* root, std::string& out) {
  std::vector<const GumboNode*> stack = {root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboVector& children = node->v.element.children;
      // Pushed last to first, so that the first child is popped first and its whole subtree is
      // finished before its next sibling.
      for (unsigned i = children.length; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
      }
    } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
               node->type == GUMBO_NODE_CDATA) {
      out += node->v.text.text;
    }
  }
}

std::string html_chapter_text(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::string text;
  // The nodes belong to the parser's output, so their text must be copied before the output is
  // destroyed.
  append_html_text(output->root, text);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  std::string spaced;
  spaced.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A no-break space is two bytes in UTF-8; both are consumed and one plain space is written, so
    // "a\xC2\xA0b" becomes "a b".
    if (text.compare(i, 2, "\xC2\xA0") == 0) {
      spaced += ' ';
      ++i;
    } else {
      spaced += text[i];
    }
  }
  return normalize_text_lines(spaced);
}

ExtractResult extract_epub(const std::filesystem::path& path, const std::stop_token& stop) {
  TRY(auto archive, ZipArchive::open(path));
  std::vector<std::string> chapters = epub_spine_chapters(archive);
  // No usable spine: fall back to every HTML entry in the archive, sorted by name, which may
  // differ from the reading order.
  if (chapters.empty()) {
    for (const auto& name : archive.names()) {
      if (is_html_entry_name(name)) chapters.push_back(name);
    }
    sort_in_part_order(chapters);
  }
  ExtractedDocument document;
  for (const auto& chapter : chapters) {
    // The stop token is looked at before each chapter; parsing a chapter, once begun, runs to its
    // end.
    TRY(auto html, read_part(archive, chapter, stop));
    if (!html) continue;
    document.sections.push_back({chapter, html_chapter_text(*html)});
  }
  return document;
}

}  // namespace

ExtractResult extract_office_text(DocumentKind kind, const std::filesystem::path& path,
                                  const PdfWorkerOptions& pdf_worker, std::stop_token stop) {
  switch (kind) {
    case DocumentKind::kPdf:
      return extract_pdf_text(path, pdf_worker, std::move(stop));
    case DocumentKind::kXlsx:
      return xlsx_to_text(path, stop);
    case DocumentKind::kDocx:
      return extract_docx(path, stop);
    case DocumentKind::kPptx:
      return extract_pptx(path, stop);
    case DocumentKind::kEpub:
      return extract_epub(path, stop);
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  return extract_docx(path, stop);
}

Result<ExtractedDocument, ExtractFailure> OfficeExtractor::extract(
    DocumentKind kind, const std::filesystem::path& path, std::stop_token stop) {
  auto document = extract_office_text(kind, path, pdf_worker_, std::move(stop));
  if (document) return std::move(document.value());
  const std::string_view open_prefix =
      std::string_view(kOfficeCannotOpen).substr(0, kOfficeCannotOpen.find('{'));
  // The readers report failures as plain text, so a failure to open is recognised by the fixed
  // wording before the first placeholder of kOfficeCannotOpen. Changing that message's start
  // changes which failures the cache keeps.
  const bool may_pass = document.error().find(open_prefix) != std::string::npos;
  return ExtractFailure{std::move(document.error()), may_pass};
}

// Each call makes a separate cache, so agents share extractions only when they hold the same
// returned pointer.
std::shared_ptr<DocumentReader> office_document_reader(PdfWorkerOptions pdf_worker) {
  return std::make_shared<DocumentReader>(std::make_shared<OfficeExtractor>(std::move(pdf_worker)));
}

}  // namespace zor_core::tools
