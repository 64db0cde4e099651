// Argument records of the three DOCX tools (docx_find, docx_edit, docx_create), their nested
// records (DocxOp, DocxParagraph, DocxTable) and enumerations (DocxTarget, DocxAction,
// DocxBlock, DocxAlign). The reader accepts every value of a field's kind; the checks of the
// values (empty ops, paragraph numbers out of range, paths) are the tools'. Pure; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/args/schema.h"
#include "tools/tool_error.h"
#include "util/json/record.h"

namespace zor_core::tools::args {

// Which paragraph an edit targets: its number (from 1, as docx_find lists them) or a text it
// contains.
struct DocxTarget {
  enum class Kind : std::uint8_t { kIndex, kTextContains };
  Kind kind = Kind::kIndex;
  std::uint64_t index = 0;    // kIndex
  std::string text_contains;  // kTextContains
  friend bool operator==(const DocxTarget&, const DocxTarget&) = default;
};

struct DocxAction {
  enum class Kind : std::uint8_t { kSetText, kInsertAfter, kRemove };
  Kind kind = Kind::kRemove;
  std::string text;  // kSetText: the new text; kInsertAfter: the new paragraph's text
  friend bool operator==(const DocxAction&, const DocxAction&) = default;
};

struct DocxOp {
  DocxTarget target;
  DocxAction action;
  friend bool operator==(const DocxOp&, const DocxOp&) = default;
};

enum class DocxAlign : std::uint8_t { kLeft, kCenter, kRight, kJustify, kDistribute };

struct DocxParagraph {
  std::string text;
  std::optional<DocxAlign> align;
  bool bold = false;
  std::optional<std::string> font;
  std::optional<float> size_pt;            // points
  std::optional<float> first_line_indent;  // characters
  friend bool operator==(const DocxParagraph&, const DocxParagraph&) = default;
};

struct DocxTable {
  std::vector<std::vector<std::string>> rows;  // each row: its cells' texts in order
  friend bool operator==(const DocxTable&, const DocxTable&) = default;
};

struct DocxBlock {
  enum class Kind : std::uint8_t { kParagraph, kTable };
  Kind kind = Kind::kParagraph;
  DocxParagraph paragraph;  // kParagraph
  DocxTable table;          // kTable
  friend bool operator==(const DocxBlock&, const DocxBlock&) = default;
};

struct DocxFindArgs {
  std::string path;
  std::optional<std::string> text_contains;
  friend bool operator==(const DocxFindArgs&, const DocxFindArgs&) = default;
};

struct DocxEditArgs {
  std::string path;
  std::optional<std::string> out_path;
  std::vector<DocxOp> ops;
  friend bool operator==(const DocxEditArgs&, const DocxEditArgs&) = default;
};

struct DocxCreateArgs {
  std::string path;
  std::vector<DocxBlock> body;
  bool page_number = false;
  friend bool operator==(const DocxCreateArgs&, const DocxCreateArgs&) = default;
};

const json::Enum<DocxTarget>& json_enum(const DocxTarget*);
const json::Enum<DocxAction>& json_enum(const DocxAction*);
const json::Enum<DocxAlign>& json_enum(const DocxAlign*);
const json::Enum<DocxBlock>& json_enum(const DocxBlock*);
const json::Record<DocxOp>& json_record(const DocxOp*);
const json::Record<DocxParagraph>& json_record(const DocxParagraph*);
const json::Record<DocxTable>& json_record(const DocxTable*);
const json::Record<DocxFindArgs>& json_record(const DocxFindArgs*);
const json::Record<DocxEditArgs>& json_record(const DocxEditArgs*);
const json::Record<DocxCreateArgs>& json_record(const DocxCreateArgs*);

ToolResult<DocxFindArgs> parse_docx_find_args(std::string_view argument_text);
ToolResult<DocxEditArgs> parse_docx_edit_args(std::string_view argument_text);
ToolResult<DocxCreateArgs> parse_docx_create_args(std::string_view argument_text);

}  // namespace zor_core::tools::args
