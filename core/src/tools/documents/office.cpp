#include "tools/documents/office.h"

#include <fmt/format.h>
#include <gumbo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "tools/documents/pdf.h"
#include "tools/documents/xlsx.h"
#include "tools/documents/xml_tree.h"
#include "tools/docx_package.h"
#include "tools/path_guard.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

using xml_tree::XmlEventKind;
using xml_tree::XmlReader;

// Result<std::string, std::string> takes a bare string as its error; a text value goes in here.
Result<std::string, std::string> text_value(std::string text) {
  Result<std::string, std::string> result;
  *result = std::move(text);
  return result;
}

std::string format_error(std::string_view pattern, std::string_view detail) {
  return fmt::format(fmt::runtime(pattern), detail);
}

Result<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  // A regular file only: a FIFO or device would stall the read or never end.
  auto bytes = read_regular_file(path, SIZE_MAX);
  if (!bytes) return format_error(kOfficeCannotOpen, bytes.error().message());
  return text_value(std::move(bytes).value());
}

Result<std::string, std::string> read_entry(zip_t* archive, zip_int64_t index, uint64_t cap) {
  auto bytes = read_zip_entry(archive, index, cap);
  if (bytes) return text_value(std::move(bytes).value());
  if (bytes.error().kind == ZipEntryError::Kind::kTooLarge) {
    return fmt::format("展開後の大きさが上限 {} バイトを超えます", cap);
  }
  return std::move(bytes).error().text;
}

}  // namespace

// ---- zip ------------------------------------------------------------------------------------

Result<ZipArchive, std::string> ZipArchive::open(const std::filesystem::path& path) {
  TRY(std::string bytes, read_file_bytes(path));
  auto owned = std::make_unique<std::string>(std::move(bytes));
  auto zip = MemoryZip::open(*owned, ZIP_RDONLY | ZIP_CHECKCONS);
  if (!zip) return format_error(kOfficeNotZip, zip.error());
  ZipArchive archive(std::move(owned), std::move(zip.value()));
  const zip_int64_t count = zip_get_num_entries(archive.zip_.archive(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.zip_.archive(), static_cast<zip_uint64_t>(i), 0);
    archive.names_.emplace_back(name == nullptr ? "" : name);
  }
  return archive;
}

Result<std::optional<std::string>, std::string> ZipArchive::read_text(const std::string& name) {
  const zip_int64_t index = zip_name_locate(zip_.archive(), name.c_str(), 0);
  if (index < 0) return std::optional<std::string>();
  const uint64_t left = kMaxZipTotalBytes - std::min(expanded_, kMaxZipTotalBytes);
  auto bytes = read_entry(zip_.archive(), index, std::min(kMaxZipEntryBytes, left));
  if (!bytes) return fmt::format(fmt::runtime(kOfficeEntryUnreadable), name, bytes.error());
  expanded_ += bytes->size();
  if (auto bad = xml_tree::utf8_error(*bytes)) {
    return fmt::format(fmt::runtime(kOfficeEntryUnreadable), name, *bad);
  }
  return std::optional<std::string>(std::move(bytes.value()));
}

// ---- XML text -------------------------------------------------------------------------------

std::string_view local_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string> attribute_by_local_name(std::string_view tag, std::string_view local) {
  // Attributes after a malformed one are still looked at: scan from each space.
  auto attributes = xml_tree::read_attributes(tag);
  if (attributes) {
    for (const auto& attribute : *attributes) {
      if (local_name(attribute.name) == local) return text::lossy_utf8(attribute.raw_value);
    }
    return std::nullopt;
  }
  // A malformed attribute stops the library's list: read the well-formed ones one by one.
  size_t pos = 0;
  while ((pos = tag.find_first_of(" \t\r\n", pos)) != std::string_view::npos) {
    ++pos;
    const size_t eq = tag.find('=', pos);
    if (eq == std::string_view::npos) break;
    size_t q = eq + 1;
    while (q < tag.size() && (tag[q] == ' ' || tag[q] == '\t' || tag[q] == '\r' || tag[q] == '\n'))
      ++q;
    if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
    const size_t close = tag.find(tag[q], q + 1);
    if (close == std::string_view::npos) break;
    std::string_view name = tag.substr(pos, eq - pos);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.find_first_of(" \t\r\n\"'<>") == std::string_view::npos && local_name(name) == local) {
      return text::lossy_utf8(tag.substr(q + 1, close - q - 1));
    }
    pos = close + 1;
  }
  return std::nullopt;
}

Result<std::string, std::string> collect_part_text(std::string_view xml,
                                                   std::string_view text_element,
                                                   const std::vector<std::string_view>& breaks) {
  const std::string_view text_local = local_name(text_element);
  auto is_break = [&](std::string_view name) {
    return std::any_of(breaks.begin(), breaks.end(),
                       [&](std::string_view b) { return local_name(b) == local_name(name); });
  };
  XmlReader reader(xml);
  std::string out;
  size_t depth = 0;
  while (true) {
    auto event = reader.next();
    if (!event) return format_error(kOfficeXmlUnreadable, event.error());
    if (!event->has_value()) break;
    const auto& e = **event;
    const std::string_view raw = xml.substr(e.span.start, e.span.size());
    switch (e.kind) {
      case XmlEventKind::kStartTag:
        if (local_name(e.name) == text_local) ++depth;
        break;
      case XmlEventKind::kEndTag:
        if (local_name(e.name) == text_local) {
          if (depth > 0) --depth;
        } else if (is_break(e.name)) {
          out += '\n';
        }
        break;
      case XmlEventKind::kEmptyTag:
        if (is_break(e.name)) out += '\n';
        break;
      case XmlEventKind::kText:
        if (depth > 0) out += raw;
        break;
      case XmlEventKind::kReference:
        if (depth > 0) {
          if (auto decoded = decode_xml_reference(raw)) out += *decoded;
        }
        break;
      default:
        break;
    }
  }
  return text_value(normalize_text_lines(out));
}

std::string normalize_text_lines(std::string_view text) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text::trim(text.substr(start, end - start));
    if (!line.empty() || (!kept.empty() && !kept.back().empty())) kept.push_back(line);
    start = end + 1;
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out += kept[i];
  }
  return out;
}

uint32_t part_number(std::string_view name) {
  size_t end = name.size();
  while (end > 0 && (name[end - 1] < '0' || name[end - 1] > '9')) --end;
  if (end == 0) return 0;
  size_t begin = end;
  while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') --begin;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    value = value * 10 + static_cast<uint64_t>(name[i] - '0');
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

void sort_in_part_order(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const uint32_t na = part_number(a);
    const uint32_t nb = part_number(b);
    return na != nb ? na < nb : a < b;
  });
}

bool is_html_entry_name(std::string_view name) {
  const std::string lower = text::to_lower_ascii(name);
  return lower.ends_with(".xhtml") || lower.ends_with(".html") || lower.ends_with(".htm");
}

std::string rels_part_name(std::string_view part) {
  const size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return fmt::format("_rels/{}.rels", part);
  return fmt::format("{}/_rels/{}.rels", part.substr(0, slash), part.substr(slash + 1));
}

std::string resolve_part_path(std::string_view folder, std::string_view target) {
  std::vector<std::string_view> segments;
  auto walk = [&segments](std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view segment = path.substr(start, end - start);
      if (segment == "..") {
        if (!segments.empty()) segments.pop_back();
      } else if (!segment.empty() && segment != ".") {
        segments.push_back(segment);
      }
      start = end + 1;
    }
  };
  if (!target.starts_with('/')) walk(folder);
  walk(target);
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  return out;
}

// ---- readers --------------------------------------------------------------------------------

namespace {

const std::vector<std::string_view> kDocxBreaks = {"w:p", "w:br"};
const std::vector<std::string_view> kPptxBreaks = {"a:p", "a:br"};

struct DocxExtra {
  std::string_view prefix;
  std::string_view label;
};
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

ExtractResult extract_docx(const std::filesystem::path& path) {
  TRY(auto archive, ZipArchive::open(path));
  TRY(auto body, archive.read_text(std::string(kDocxMainPart)));
  if (!body) return std::string(kDocxNoBody);
  ExtractedDocument document;
  TRY(auto body_text, collect_part_text(*body, "w:t", kDocxBreaks));
  document.sections.push_back({"", std::move(body_text)});
  for (const auto& extra : kDocxExtras) {
    for (const auto& name : names_matching(archive, extra.prefix, ".xml")) {
      TRY(auto part, archive.read_text(name));
      if (!part) continue;
      TRY(auto text, collect_part_text(*part, "w:t", kDocxBreaks));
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

ExtractResult extract_pptx(const std::filesystem::path& path) {
  TRY(auto archive, ZipArchive::open(path));
  ExtractedDocument document;
  const auto slides = names_matching(archive, "ppt/slides/slide", ".xml", 16);
  for (size_t i = 0; i < slides.size(); ++i) {
    const size_t number = i + 1;
    TRY(auto slide, archive.read_text(slides[i]));
    if (!slide) continue;
    TRY(auto text, collect_part_text(*slide, "a:t", kPptxBreaks));
    document.sections.push_back({fmt::format("スライド {}", number), std::move(text)});
    TRY(auto rels, archive.read_text(rels_part_name(slides[i])));
    if (!rels) continue;
    const auto target = notes_target(*rels);
    if (!target) continue;
    TRY(auto notes, archive.read_text(resolve_part_path("ppt/slides", *target)));
    if (!notes) continue;
    TRY(auto notes_text, collect_part_text(*notes, "a:t", kPptxBreaks));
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
      if (!visit(xml.substr(e.span.start, e.span.size()))) return true;
    }
  }
}

// The chapters named by the package document's spine; empty when anything on the way fails.
std::vector<std::string> epub_spine_chapters(ZipArchive& archive) {
  auto container = archive.read_text("META-INF/container.xml");
  if (!container || !container->has_value()) return {};
  std::optional<std::string> package_path;
  scan_tags(**container, "rootfile", [&](std::string_view tag) {
    package_path = attribute_by_local_name(tag, "full-path");
    return !package_path.has_value();
  });
  if (!package_path) return {};
  auto package = archive.read_text(*package_path);
  if (!package || !package->has_value()) return {};
  const std::string& opf = **package;
  const size_t slash = package_path->rfind('/');
  const std::string folder = slash == std::string::npos ? "" : package_path->substr(0, slash);
  std::map<std::string, std::string> manifest;
  const bool manifest_ok = scan_tags(opf, "item", [&](std::string_view tag) {
    auto id = attribute_by_local_name(tag, "id");
    auto href = attribute_by_local_name(tag, "href");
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
  for (const auto& idref : idrefs) {
    const auto found = manifest.find(idref);
    if (found == manifest.end()) continue;
    std::string chapter =
        folder.empty() ? found->second : fmt::format("{}/{}", folder, found->second);
    if (is_html_entry_name(chapter)) chapters.push_back(std::move(chapter));
  }
  return chapters;
}

void append_html_text(const GumboNode* root, std::string& out) {
  std::vector<const GumboNode*> stack = {root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      const GumboVector& children = node->v.element.children;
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
  append_html_text(output->root, text);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  std::string spaced;
  spaced.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xC2\xA0") == 0) {
      spaced += ' ';
      ++i;
    } else {
      spaced += text[i];
    }
  }
  return normalize_text_lines(spaced);
}

ExtractResult extract_epub(const std::filesystem::path& path) {
  TRY(auto archive, ZipArchive::open(path));
  std::vector<std::string> chapters = epub_spine_chapters(archive);
  if (chapters.empty()) {
    for (const auto& name : archive.names()) {
      if (is_html_entry_name(name)) chapters.push_back(name);
    }
    sort_in_part_order(chapters);
  }
  ExtractedDocument document;
  for (const auto& chapter : chapters) {
    TRY(auto html, archive.read_text(chapter));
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
      return xlsx_to_text(path);
    case DocumentKind::kDocx:
      return extract_docx(path);
    case DocumentKind::kPptx:
      return extract_pptx(path);
    case DocumentKind::kEpub:
      return extract_epub(path);
  }
  return extract_docx(path);
}

Result<ExtractedDocument, ExtractFailure> OfficeExtractor::extract(
    DocumentKind kind, const std::filesystem::path& path, std::stop_token stop) {
  auto document = extract_office_text(kind, path, pdf_worker_, std::move(stop));
  if (document) return std::move(document.value());
  const std::string_view open_prefix =
      std::string_view(kOfficeCannotOpen).substr(0, kOfficeCannotOpen.find('{'));
  const bool may_pass = document.error().find(open_prefix) != std::string::npos;
  return ExtractFailure{std::move(document.error()), may_pass};
}

std::shared_ptr<DocumentReader> office_document_reader(PdfWorkerOptions pdf_worker) {
  return std::make_shared<DocumentReader>(std::make_shared<OfficeExtractor>(std::move(pdf_worker)));
}

}  // namespace zor_core::tools
