// A minimal DOCX builder: paragraphs and tables rendered as WordprocessingML (one w:p or w:tbl
// element each), and the package of a new, empty document (content types, relationships, the
// main part with A4 section properties, styles, and optionally a default footer holding a
// centred PAGE field). Text is escaped and characters XML 1.0 forbids are dropped, so whatever
// the caller passes yields a file Word accepts. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/documents/zip_memory.h"
#include "util/result.h"

namespace zor_core::tools {

// Escapes & < > ' " and drops every character XML 1.0 does not allow (control characters other
// than tab, line feed and carriage return, U+FFFE, U+FFFF); invalid UTF-8 becomes U+FFFD.
std::string escape_xml_text(std::string_view text);

// One paragraph holding one run of text.
struct BuilderParagraph {
  std::string text;
  std::optional<std::string>
      justification;  // the w:jc value: left, center, right, both, distribute
  bool bold = false;
  std::optional<std::string> font;           // w:rFonts w:ascii and w:eastAsia
  std::optional<uint32_t> size_half_points;  // w:sz and w:szCs
  std::optional<int32_t> first_line_twips;   // w:ind w:firstLine

  std::string render() const;
};

// Rows of cells, each cell one plain paragraph; rows may differ in length.
struct BuilderTable {
  std::vector<std::vector<std::string>> rows;

  std::string render() const;
};

// The zip bytes of a new document whose body holds only its section properties, or the zip
// writer's error text.
Result<ZipBytes, std::string> pack_new_docx(bool page_number_footer);

}  // namespace zor_core::tools
