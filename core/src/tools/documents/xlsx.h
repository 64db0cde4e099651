// Text of Excel workbooks: one section per worksheet with text, labelled with the sheet's name,
// one line per row of the used range and the cells of a row separated by tabs. The reader here
// resolves the workbook, its relationships, shared strings, the date formats of the styles and
// the 1900 and 1904 date systems. Cells are kept sparsely and the range is capped, so a file
// with cells at A1 and XFD1048576 stays small. Pure apart from reading the file; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "tools/documents/document.h"
#include "util/result.h"

namespace zor_core::tools {

inline constexpr std::string_view kXlsxUnreadable = "xlsx として読めません: {}";
inline constexpr std::string_view kXlsxNoSheetReadable = "xlsx のシートを読めませんでした: {}";
inline constexpr std::string_view kXlsxSheetsSkipped = "読めなかったシート: {}";
inline constexpr std::string_view kXlsxRangeCut =
    "シート {} は {} 行 × {} 列を超える部分を省略しました";

inline constexpr uint32_t kMaxXlsxRows = 100000;
inline constexpr uint32_t kMaxXlsxColumns = 1024;

enum class XlsxErrorKind { kDiv0, kNA, kName, kNull, kNum, kRef, kValue, kGettingData };

struct XlsxCell {
  enum class Kind { kEmpty, kInt, kFloat, kString, kBool, kDateTime, kIsoText, kError };
  Kind kind = Kind::kEmpty;
  int64_t integer = 0;
  double number = 0;      // kFloat, kDateTime (the serial number)
  bool date1904 = false;  // kDateTime
  bool boolean = false;
  std::string text;  // kString, kIsoText
  XlsxErrorKind error = XlsxErrorKind::kNA;
};

// A stop ends the reading between sheets or inside one with kDocumentStopped.
Result<ExtractedDocument, std::string> xlsx_to_text(const std::filesystem::path& path,
                                                    const std::stop_token& stop = {});

// Cell texts joined by tabs, trailing empty cells dropped.
std::string xlsx_row_line(const std::vector<XlsxCell>& cells);
std::string xlsx_cell_text(const XlsxCell& cell);
// A whole number below 10^15 in magnitude as that integer, else the shortest decimal that reads
// back as the same value, never with an exponent.
std::string xlsx_float_text(double value);

}  // namespace zor_core::tools
