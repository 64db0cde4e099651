/*
 * Builds WordprocessingML strings and the zip package of an empty document. pack_new_docx puts
 * together five parts, or six with a footer, whose names, relationship ids and content types have
 * to agree with one another, and adds them to a MemoryZip. Paragraphs and tables are rendered
 * without namespace declarations, so they belong inside a part that declares the w prefix, as
 * document does. Caller text reaches the markup through escape_xml_text.
 */
#include "tools/docx_builder.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/documents/zip_memory.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

constexpr std::string_view kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
constexpr std::string_view kNamespaces =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A4 with 30 mm side margins: the width a table spreads over.
constexpr int kTextWidthTwips = 11906 - 2 * 1701;

// Surrogates, U+FFFE and U+FFFF fall in the gaps between the ranges, and a control character such
// as U+000B matches none of the three single values.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string content_types(bool footer) {
  std::string out(kXmlHead);
  out +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>";
  // Without this override the footer part would get the default type for xml, plain
  // application/xml, and not be recognised as a footer.
  if (footer) {
    out +=
        "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>";
  }
  out += "</Types>";
  return out;
}

std::string package_rels() {
  return std::string(kXmlHead) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>";
}

// The ids are local to the main part. document names rId2 in its footerReference, so both
// functions must get the same footer flag.
std::string document_rels(bool footer) {
  std::string out(kXmlHead);
  out +=
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/styles\" Target=\"styles.xml\"/>";
  if (footer) {
    out +=
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/footer\" Target=\"footer1.xml\"/>";
  }
  out += "</Relationships>";
  return out;
}

// The body starts with only its section properties, which must stay its last child; blocks are put
// in front of them later. The footer reference comes first because the schema fixes the order
// inside w:sectPr. The side margins are the ones kTextWidthTwips subtracts, leaving 11906 - 3402 =
// 8504 twips.
std::string document(bool footer) {
  return fmt::format(
      "{}<w:document {}><w:body><w:sectPr>{}<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1985\" w:right=\"1701\" w:bottom=\"1701\" w:left=\"1701\" "
      "w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>",
      kXmlHead, kNamespaces, footer ? "<w:footerReference w:type=\"default\" r:id=\"rId2\"/>" : "");
}

// The default size of 21 half points is 10.5 pt. BuilderTable::render names TableGrid, so that
// style has to be defined here for its tables to have borders, which are 4 eighths of a point
// wide.
std::string styles() {
  return fmt::format(
      "{}<w:styles {}><w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"21\"/>"
      "<w:szCs w:val=\"21\"/><w:lang w:val=\"en-US\" w:eastAsia=\"ja-JP\"/></w:rPr>"
      "</w:rPrDefault><w:pPrDefault/></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
      "w:val=\"Normal\"/>"
      "<w:qFormat/></w:style>"
      "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\">"
      "<w:name w:val=\"Normal Table\"/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
      "<w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/>"
      "<w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar>"
      "</w:tblPr></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/>"
      "<w:basedOn w:val=\"TableNormal\"/><w:tblPr><w:tblBorders>"
      "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "<w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
      "</w:tblBorders></w:tblPr></w:style></w:styles>",
      kXmlHead, kNamespaces);
}

// The field is spelled out as begin, instruction, separator, stored result and end. The 1 is the
// stored result, which stands until the reading program computes the page number.
std::string page_number_footer() {
  return fmt::format(
      "{}<w:ftr {}><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
      "<w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
      "<w:r><w:t>1</w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p></w:ftr>",
      kXmlHead, kNamespaces);
}

std::string plain_paragraph(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + escape_xml_text(text) + "</w:t></w:r></w:p>";
}

}  // namespace

std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // decode_next moves pos past one character, so start to pos spans exactly the bytes it came
    // from.
    const size_t start = pos;
    const char32_t c = text::decode_next(text, pos);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // This break leaves the switch, so a forbidden character adds nothing: a, U+0001, b comes
        // out as ab.
        if (!is_xml_char(c)) break;
        // Covers invalid input as well as a real U+FFFD. The source bytes may not be valid UTF-8,
        // so the character is encoded afresh instead of copied.
        if (c == text::kReplacement) {
          text::append_utf8(out, c);
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  return out;
}

// The schema fixes the order of the child elements: w:ind before w:jc, and font, bold, then size.
// Unset fields leave no element, and an empty w:pPr or w:rPr is left out, so that the defaults in
// styles apply.
std::string BuilderParagraph::render() const {
  std::string ppr;
  if (first_line_twips) ppr += fmt::format("<w:ind w:firstLine=\"{}\"/>", *first_line_twips);
  if (justification) ppr += fmt::format("<w:jc w:val=\"{}\"/>", escape_xml_text(*justification));
  std::string rpr;
  if (font) {
    const std::string name = escape_xml_text(*font);
    rpr += fmt::format("<w:rFonts w:ascii=\"{0}\" w:eastAsia=\"{0}\"/>", name);
  }
  if (bold) rpr += "<w:b/><w:bCs/>";
  if (size_half_points) {
    rpr += fmt::format("<w:sz w:val=\"{0}\"/><w:szCs w:val=\"{0}\"/>", *size_half_points);
  }
  std::string out = "<w:p>";
  if (!ppr.empty()) out += "<w:pPr>" + ppr + "</w:pPr>";
  out += "<w:r>";
  if (!rpr.empty()) out += "<w:rPr>" + rpr + "</w:rPr>";
  out += "<w:t xml:space=\"preserve\">" + escape_xml_text(text) + "</w:t></w:r></w:p>";
  return out;
}

std::string BuilderTable::render() const {
  // Starting at 1 keeps the division below valid for a table without rows or cells. Three columns
  // get 8504 / 3 = 2834 twips each, the remainder of 2 being dropped.
  size_t columns = 1;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  const int width = kTextWidthTwips / static_cast<int>(columns);
  std::string out =
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>"
      "<w:tblLook w:val=\"04A0\"/></w:tblPr><w:tblGrid>";
  for (size_t i = 0; i < columns; ++i) out += fmt::format("<w:gridCol w:w=\"{}\"/>", width);
  out += "</w:tblGrid>";
  for (const auto& row : rows) {
    out += "<w:tr>";
    // Short rows are not padded, so they have fewer cells than the grid has columns. An empty cell
    // still gets a paragraph, because w:tc must contain one.
    for (const auto& cell : row) {
      out += fmt::format("<w:tc><w:tcPr><w:tcW w:w=\"{}\" w:type=\"dxa\"/></w:tcPr>", width);
      out += plain_paragraph(cell);
      out += "</w:tc>";
    }
    out += "</w:tr>";
  }
  out += "</w:tbl>";
  return out;
}

Result<ZipBytes, std::string> pack_new_docx(bool page_number) {
  struct Entry {
    const char* name;
    std::string bytes;
  };
  std::vector<Entry> entries = {
      {"[Content_Types].xml", content_types(page_number)},
      {"_rels/.rels", package_rels()},
      {"word/document.xml", document(page_number)},
      {"word/_rels/document.xml.rels", document_rels(page_number)},
      {"word/styles.xml", styles()},
  };
  // The footer is added before the first source is made: the sources below point into these
  // strings, and a growing vector could move them.
  if (page_number) entries.push_back({"word/footer1.xml", page_number_footer()});

  TRY(auto zip, MemoryZip::open({}, ZIP_CREATE | ZIP_TRUNCATE));
  for (const Entry& entry : entries) {
    // The final 0 means that libzip neither copies nor frees the bytes. They are read when finish
    // closes the archive, so entries has to stay alive and unchanged until then.
    zip_source_t* source =
        zip_source_buffer(zip.archive(), entry.bytes.data(), entry.bytes.size(), 0);
    if (source == nullptr) return zip.error_text();
    const zip_int64_t index = zip_file_add(zip.archive(), entry.name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source only on success.
      zip_source_free(source);
      return zip.error_text();
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Date (1 << 5) | 1 is 1980-01-01 and time 0 is midnight; a fixed stamp keeps the clock out of
    // the output.
    if (zip_set_file_compression(zip.archive(), i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(zip.archive(), i, 0, (1 << 5) | 1, 0) != 0) {
      return zip.error_text();
    }
  }
  return zip.finish();
}

}  // namespace zor_core::tools
