/*
 * Turns a spreadsheet package into one text section per sheet with content, rows as lines and
 * cells parted by tabs. read_workbook follows the relationship parts to the sheet list, shared
 * strings and date styles, which must be loaded first because finish_cell looks cells up in them.
 * read_sheet then fills a sparse map of rows and columns, and sheet_text lays it out through
 * xlsx_row_line and xlsx_cell_text. The XML readers share walk_xml and keep their state in locals
 * captured by its callbacks. A sheet that can't be read is skipped with a note, while an error
 * from read_workbook ends the call.
 */
#include "tools/documents/xlsx.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>

#include "tools/documents/part_text.h"
#include "tools/documents/xml_tree.h"
#include "tools/documents/zip_archive.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

using xml_tree::XmlEventKind;
using xml_tree::XmlReader;

// `part` is the sheet's path inside the archive. It is empty when the relationship id leads
// nowhere, which read_sheet reports as an error.
struct SheetRef {
  std::string name;
  std::string part;
};

// Cells refer to `shared_strings` and `date_styles` by position, so the code filling them must add
// one entry per element, blank ones included, or all later lookups shift.
struct Workbook {
  std::vector<SheetRef> sheets;
  std::vector<std::string> shared_strings;
  std::vector<bool> date_styles;  // by cell style index
  bool date1904 = false;
};

using Rows = std::map<uint32_t, std::map<uint32_t, XlsxCell>>;

// Walks start, empty and end tags and the text inside, calling `on_tag(event, tag markup)` and
// `on_text(decoded text)`; the reader's error on malformed XML.
template <typename OnTag, typename OnText>
Result<void, std::string> walk_xml(std::string_view xml, OnTag&& on_tag, OnText&& on_text,
                                   const std::stop_token& stop = {}) {
  XmlReader reader(xml);
  size_t events = 0;
  while (true) {
    if (stop_due(stop, events)) return std::string(kDocumentStopped);
    auto event = reader.next();
    if (!event) return event.error();
    // No error and no event means the end of the XML.
    if (!event->has_value()) return {};
    const auto& e = **event;
    const std::string_view raw = xml.substr(e.span.start, e.span.size());
    switch (e.kind) {
      case XmlEventKind::kStartTag:
      case XmlEventKind::kEmptyTag:
      case XmlEventKind::kEndTag:
        on_tag(e, raw);
        break;
      case XmlEventKind::kText:
        on_text(raw);
        break;
      case XmlEventKind::kCData:
        // Cuts off the 9 characters of "<![CDATA[" in front and the 3 of "]]>" behind. The content
        // is passed on as it stands, since references are not decoded inside CDATA.
        on_text(raw.substr(9, raw.size() - 12));
        break;
      case XmlEventKind::kReference:
        // A reference arrives as an event of its own, so one value can reach `on_text` in several
        // pieces and callers must append. A reference that can't be decoded is dropped.
        if (auto decoded = decode_xml_reference(raw)) on_text(*decoded);
        break;
      default:
        break;
    }
  }
}

// An attribute's value with its references decoded (sheet names, format codes).
std::optional<std::string> decoded_attribute(std::string_view tag, std::string_view name) {
  auto raw = attribute_by_local_name(tag, name);
  if (!raw) return raw;
  std::string out;
  // In "a&amp;b" the '&' at 1 pairs with the ';' at 5, the decoded character is added, and `i`
  // jumps to the ';' so that copying goes on at "b". An '&' that starts no known reference is
  // copied as it is.
  for (size_t i = 0; i < raw->size(); ++i) {
    const size_t semi = (*raw)[i] == '&' ? raw->find(';', i) : std::string::npos;
    auto decoded = semi == std::string::npos
                       ? std::nullopt
                       : decode_xml_reference(std::string_view(*raw).substr(i, semi - i + 1));
    if (decoded) {
      out += *decoded;
      i = semi;
    } else {
      out += (*raw)[i];
    }
  }
  return out;
}

// True for an empty element too, which has no end tag to follow. Callers that set a state to be
// undone by closes() must therefore also check for kStartTag.
bool opens(const xml_tree::XmlEvent& e, std::string_view local) {
  return (e.kind == XmlEventKind::kStartTag || e.kind == XmlEventKind::kEmptyTag) &&
         local_name(e.name) == local;
}
bool closes(const xml_tree::XmlEvent& e, std::string_view local) {
  return e.kind == XmlEventKind::kEndTag && local_name(e.name) == local;
}

// Rich text: the t runs of an si or is element, phonetic runs (rPh) left out.
class RichText {
 public:
  void tag(const xml_tree::XmlEvent& e) {
    // A depth count instead of a flag, and only for start tags: an empty rPh would raise it with
    // nothing to lower it again, and all later text would be lost.
    if (opens(e, "rPh") && e.kind == XmlEventKind::kStartTag) ++phonetic_;
    if (closes(e, "rPh") && phonetic_ > 0) --phonetic_;
    if (opens(e, "t") && e.kind == XmlEventKind::kStartTag) in_t_ = true;
    if (closes(e, "t")) in_t_ = false;
  }
  void text(std::string_view piece) {
    if (in_t_ && phonetic_ == 0) text_ += piece;
  }
  std::string take() {
    in_t_ = false;
    phonetic_ = 0;
    return std::exchange(text_, {});
  }

 private:
  bool in_t_ = false;
  int phonetic_ = 0;
  std::string text_;
};

// Maps the relationships of `part` both by id and by the last piece of their type, so a type
// ending in "/styles" is found under "type:styles". An empty `part` stands for the package itself.
// A missing relationship part gives an empty map and no error.
Result<std::map<std::string, std::string>, std::string> read_rels(ZipArchive& archive,
                                                                  std::string_view part) {
  std::map<std::string, std::string> targets;  // id -> resolved part, or "type:" + type suffix
  TRY(auto rels, archive.read_text(rels_part_name(part)));
  if (!rels) return targets;
  const size_t slash = part.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "" : part.substr(0, slash);
  TRY_VOID(walk_xml(
      *rels,
      [&](const xml_tree::XmlEvent& e, std::string_view tag) {
        if (!opens(e, "Relationship")) return;
        auto id = attribute_by_local_name(tag, "Id");
        auto target = decoded_attribute(tag, "Target");
        auto type = attribute_by_local_name(tag, "Type");
        if (!target) return;
        // Targets are resolved against the folder of the owning part: for "xl/workbook.xml" that
        // is "xl".
        std::string resolved = resolve_part_path(folder, *target);
        if (type) {
          const size_t cut = type->rfind('/');
          // emplace keeps the first entry when a type or id occurs twice. `resolved` is copied
          // here because the id entry below moves it away.
          targets.emplace("type:" + type->substr(cut == std::string::npos ? 0 : cut + 1), resolved);
        }
        if (id) targets.emplace(*id, std::move(resolved));
      },
      [](std::string_view) {}));
  return targets;
}

// These ids can be used without a numFmt entry, so they have to be known by number.
// read_date_styles asks here only when the workbook defines no format under the id.
bool builtin_date_format(uint32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

// A format code shows a date or time when it has y, m, d, h or s outside quotes, escapes and
// colour or condition brackets ([h] and [mm] of elapsed time count).
bool custom_date_format(std::string_view code) {
  for (size_t i = 0; i < code.size(); ++i) {
    // Setting this bit turns an ASCII capital into its small letter, so "YYYY" counts like "yyyy".
    const char c = static_cast<char>(code[i] | 0x20);
    if (code[i] == '"') {
      const size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (code[i] == '\\' || code[i] == '_' || code[i] == '*') {
      ++i;
    } else if (code[i] == '[') {
      const size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      // "[h]:mm" is a time because the brackets hold nothing but h, m and s. "[Red]0.00" is not:
      // the colour is skipped, and its "d" must not be taken for a day.
      const std::string inside = text::to_lower_ascii(code.substr(i + 1, close - i - 1));
      if (!inside.empty() && inside.find_first_not_of("hms") == std::string::npos) return true;
      i = close;
    } else if (c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 's') {
      return true;
    }
  }
  return false;
}

// The whole string has to be digits that fit 32 bits; "", "12a", " 7" and "-1" all give nullopt.
std::optional<uint32_t> parse_u32(std::string_view digits) {
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Gives one flag per xf in cellXfs, in file order, which is the position a cell's s attribute
// refers to. A missing styles part gives an empty list, and numbers then stay plain numbers.
Result<std::vector<bool>, std::string> read_date_styles(ZipArchive& archive,
                                                        const std::string& part) {
  std::vector<bool> dates;
  if (part.empty()) return dates;
  TRY(auto styles, archive.read_text(part));
  if (!styles) return dates;
  std::map<uint32_t, bool> custom;
  bool in_cell_xfs = false;
  TRY_VOID(walk_xml(
      *styles,
      [&](const xml_tree::XmlEvent& e, std::string_view tag) {
        if (opens(e, "numFmt")) {
          auto id = attribute_by_local_name(tag, "numFmtId");
          auto code = decoded_attribute(tag, "formatCode");
          if (id && code) {
            if (auto n = parse_u32(*id)) custom[*n] = custom_date_format(*code);
          }
        } else if (opens(e, "cellXfs")) {
          // xf elements also occur outside cellXfs, for instance in cellStyleXfs. Counting those
          // would shift the style indexes. An empty cellXfs must not set the flag, since no end
          // tag would clear it.
          in_cell_xfs = e.kind == XmlEventKind::kStartTag;
        } else if (closes(e, "cellXfs")) {
          in_cell_xfs = false;
        } else if (in_cell_xfs && opens(e, "xf")) {
          const auto id = attribute_by_local_name(tag, "numFmtId");
          const uint32_t n = id ? parse_u32(*id).value_or(0) : 0;
          // The lookup is made during the walk and relies on the numFmt entries coming before
          // cellXfs, which is the order of the styles schema. A format defined in the workbook
          // wins over the built-in meaning of its id.
          const auto found = custom.find(n);
          dates.push_back(found != custom.end() ? found->second : builtin_date_format(n));
        }
      },
      [](std::string_view) {}));
  return dates;
}

Result<std::vector<std::string>, std::string> read_shared_strings(ZipArchive& archive,
                                                                  const std::string& part) {
  std::vector<std::string> strings;
  if (part.empty()) return strings;
  TRY(auto xml, archive.read_text(part));
  if (!xml) return strings;
  RichText rich;
  TRY_VOID(walk_xml(
      *xml,
      [&](const xml_tree::XmlEvent& e, std::string_view) {
        // The string is complete at the end of its si, whether it was one t or several runs.
        if (closes(e, "si")) {
          strings.push_back(rich.take());
        } else if (opens(e, "si") && e.kind == XmlEventKind::kEmptyTag) {
          // An empty si still takes an index, so it must add a blank string.
          strings.emplace_back();
        } else {
          rich.tag(e);
        }
      },
      [&](std::string_view piece) { rich.text(piece); }));
  return strings;
}

// Finds the main part through the package relationships, with the usual path as a fallback.
// Without that part there is nothing to read, so its absence is an error, while missing strings or
// styles only leave their tables empty.
Result<Workbook, std::string> read_workbook(ZipArchive& archive) {
  TRY(auto root, read_rels(archive, ""));
  const auto main = root.find("type:officeDocument");
  const std::string part = main != root.end() ? main->second : "xl/workbook.xml";
  TRY(auto xml, archive.read_text(part));
  if (!xml) return fmt::format("{} がありません", part);
  TRY(auto rels, read_rels(archive, part));
  Workbook workbook;
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  TRY_VOID(walk_xml(
      *xml,
      [&](const xml_tree::XmlEvent& e, std::string_view tag) {
        if (opens(e, "workbookPr")) {
          const auto value = attribute_by_local_name(tag, "date1904");
          workbook.date1904 = value && (*value == "1" || *value == "true");
        } else if (opens(e, "sheet")) {
          auto name = decoded_attribute(tag, "name");
          // Matches r:id whatever its namespace prefix; sheetId has another local name and is not
          // mistaken for it.
          auto id = attribute_by_local_name(tag, "id");
          if (name) sheets.emplace_back(*name, id.value_or(""));
        }
      },
      [](std::string_view) {}));
  for (auto& [name, id] : sheets) {
    const auto found = rels.find(id);
    // A sheet whose id is unknown is kept with an empty part, so that it is later named among the
    // unreadable sheets and does not vanish.
    workbook.sheets.push_back({std::move(name), found == rels.end() ? "" : found->second});
  }
  // An empty result tells the two readers below that the workbook has no such part.
  auto part_of = [&](const char* type) {
    const auto found = rels.find(type);
    return found == rels.end() ? std::string() : found->second;
  };
  TRY(workbook.shared_strings, read_shared_strings(archive, part_of("type:sharedStrings")));
  TRY(workbook.date_styles, read_date_styles(archive, part_of("type:styles")));
  return workbook;
}

// "BC12" -> column 55, row 12 (both 1-based).
bool parse_reference(std::string_view ref, uint32_t& column, uint32_t& row) {
  size_t i = 0;
  uint64_t col = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Letters are base 26 digits from 1 to 26: B is 2 and C is 3, so "BC" is 2 * 26 + 3 = 55.
    col = col * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
    // Checked after each letter, so the 64-bit sum can't overflow however long the reference is.
    if (col > UINT32_MAX) return false;
    ++i;
  }
  auto number = parse_u32(ref.substr(i));
  // "A", "12" and "A0" are refused. `column` and `row` are written only on success.
  if (i == 0 || !number || *number == 0) return false;
  column = static_cast<uint32_t>(col);
  row = *number;
  return true;
}

// The match is exact and respects case; for a text not in the table finish_cell leaves the cell
// empty.
std::optional<XlsxErrorKind> error_kind(std::string_view text) {
  static constexpr std::pair<std::string_view, XlsxErrorKind> kErrors[] = {
      {"#DIV/0!", XlsxErrorKind::kDiv0},  {"#N/A", XlsxErrorKind::kNA},
      {"#NAME?", XlsxErrorKind::kName},   {"#NULL!", XlsxErrorKind::kNull},
      {"#NUM!", XlsxErrorKind::kNum},     {"#REF!", XlsxErrorKind::kRef},
      {"#VALUE!", XlsxErrorKind::kValue}, {"#GETTING_DATA", XlsxErrorKind::kGettingData}};
  for (const auto& [name, kind] : kErrors) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

// What is gathered between a cell's start and end tag. The value can come in pieces and can only
// be interpreted once it is complete.
struct PendingCell {
  std::string type;
  uint32_t style = 0;
  std::string value;
  RichText inline_text;
  bool in_value = false;
};

// Interprets the gathered text by the cell's t attribute. A value that doesn't fit its type, such
// as a shared string index past the table, returns the untouched cell, which read_sheet does not
// store.
XlsxCell finish_cell(PendingCell& pending, const Workbook& workbook) {
  XlsxCell cell;
  const std::string& v = pending.value;
  // Must come before the test for an empty value, because the text of an inline string is not in
  // `value`.
  if (pending.type == "inlineStr") {
    cell.kind = XlsxCell::Kind::kString;
    cell.text = pending.inline_text.take();
  } else if (v.empty()) {
    return cell;
  } else if (pending.type == "s") {
    const auto index = parse_u32(v);
    if (!index || *index >= workbook.shared_strings.size()) return cell;
    cell.kind = XlsxCell::Kind::kString;
    cell.text = workbook.shared_strings[*index];
  } else if (pending.type == "str") {
    cell.kind = XlsxCell::Kind::kString;
    cell.text = v;
  } else if (pending.type == "b") {
    cell.kind = XlsxCell::Kind::kBool;
    cell.boolean = v != "0";
  } else if (pending.type == "e") {
    const auto kind = error_kind(v);
    if (!kind) return cell;
    cell.kind = XlsxCell::Kind::kError;
    cell.error = *kind;
  } else if (pending.type == "d") {
    cell.kind = XlsxCell::Kind::kIsoText;
    // The text is kept as written and not converted like a serial number.
    cell.text = v;
  } else {
    // Type "n" and unknown types end here. from_chars accepts no leading space and stops at a
    // trailing one, so the text is trimmed first.
    const std::string_view digits = text::trim(v);
    double number = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return cell;
    // A date is stored as a plain number and only its style tells the difference. A style index
    // past the table counts as no date.
    const bool is_date =
        pending.style < workbook.date_styles.size() && workbook.date_styles[pending.style];
    cell.kind = is_date ? XlsxCell::Kind::kDateTime : XlsxCell::Kind::kFloat;
    cell.number = number;
    // The cell carries the date system with it, so xlsx_cell_text needs no workbook.
    cell.date1904 = workbook.date1904;
  }
  return cell;
}

// The sheet's non-empty cells by row and column.
Result<Rows, std::string> read_sheet(ZipArchive& archive, const SheetRef& sheet,
                                     const Workbook& workbook, const std::stop_token& stop) {
  if (sheet.part.empty()) return std::string("no part");
  TRY(auto xml, archive.read_text(sheet.part));
  if (!xml) return fmt::format("{} がありません", sheet.part);
  Rows rows;
  uint32_t row = 0;
  uint32_t column = 0;
  std::optional<PendingCell> pending;
  auto store = [&](XlsxCell cell) {
    // Empty cells never create a row entry, so each row in the map holds at least one cell.
    // sheet_text relies on this when it takes a row's first and last cell.
    if (cell.kind != XlsxCell::Kind::kEmpty) rows[row][column] = std::move(cell);
  };
  TRY_VOID(walk_xml(
      *xml,
      [&](const xml_tree::XmlEvent& e, std::string_view tag) {
        if (opens(e, "row")) {
          const auto r = attribute_by_local_name(tag, "r");
          const auto n = r ? parse_u32(*r) : std::nullopt;
          // A row without a usable number follows the one before it, and its cells are counted
          // from column 1 again.
          row = n.value_or(row + 1);
          column = 0;
        } else if (opens(e, "c")) {
          const auto r = attribute_by_local_name(tag, "r");
          uint32_t c = 0;
          uint32_t rr = 0;
          // The cell's own reference wins over the counted position. Without one the cell goes to
          // the next column, so after "C2" it lands in D2.
          if (r && parse_reference(*r, c, rr)) {
            column = c;
            row = rr;
          } else {
            ++column;
          }
          PendingCell cell;
          cell.type = attribute_by_local_name(tag, "t").value_or("n");
          const auto s = attribute_by_local_name(tag, "s");
          cell.style = s ? parse_u32(*s).value_or(0) : 0;
          // An empty cell has moved the position on but has no end tag, so it must not become
          // pending.
          if (e.kind == XmlEventKind::kEmptyTag) return;
          pending = std::move(cell);
        } else if (closes(e, "c")) {
          if (pending) store(finish_cell(*pending, workbook));
          pending.reset();
        } else if (pending) {
          if (opens(e, "v")) pending->in_value = e.kind == XmlEventKind::kStartTag;
          if (closes(e, "v")) pending->in_value = false;
          // The inline text sees all tags inside the cell, but finish_cell uses what it gathered
          // only for type "inlineStr".
          pending->inline_text.tag(e);
        }
      },
      [&](std::string_view piece) {
        // Drops text between cells, such as the indentation of the XML.
        if (!pending) return;
        if (pending->in_value) pending->value += piece;
        pending->inline_text.text(piece);
      },
      stop));
  return rows;
}

// The sheet's used range as lines; `cut` is set when cells beyond the caps were left out.
std::string sheet_text(const Rows& rows, bool& cut) {
  if (rows.empty()) return {};
  uint32_t first_column = UINT32_MAX;
  // The leftmost column over all rows is the common left edge, so that columns line up from one
  // line to the next.
  for (const auto& [r, cells] : rows) first_column = std::min(first_column, cells.begin()->first);
  const uint32_t first_row = rows.begin()->first;
  // Summed in 64 bits, since a first row near the 32-bit limit would wrap around.
  const uint64_t row_end = uint64_t{first_row} + kMaxXlsxRows;
  const uint64_t column_end = uint64_t{first_column} + kMaxXlsxColumns;
  cut = rows.rbegin()->first >= row_end;
  std::vector<std::string> lines;
  uint32_t next_row = first_row;
  for (const auto& [r, cells] : rows) {
    if (r >= row_end) break;
    // Rows missing from the map become blank lines. With cells at B3 and D5 the output has three
    // lines: the first cell, a blank one for row 4, and two tabs before the second cell.
    for (; next_row < r; ++next_row) lines.emplace_back();
    // Sized by the row's own last column but never past the cap, so a single far-off cell can't
    // demand a huge line. For D5 with left edge B that is 4 - 2 + 1 = 3 cells.
    std::vector<XlsxCell> line(
        std::min<uint64_t>(cells.rbegin()->first - first_column + 1, kMaxXlsxColumns));
    for (const auto& [c, cell] : cells) {
      // Columns come in ascending order, so the rest of the row lies outside the range too.
      if (c >= column_end) {
        cut = true;
        break;
      }
      line[c - first_column] = cell;
    }
    lines.push_back(xlsx_row_line(line));
    next_row = r + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  return fmt::format("{}", fmt::join(names, ", "));
}

// Serial number to "%Y-%m-%d %H:%M:%S"; nullopt when it is no calendar date (negative, the
// 1900-02-29 that never was, or past year 9999).
std::optional<std::string> serial_date_text(double serial, bool date1904) {
  namespace chr = std::chrono;
  // The bound must come before the conversion to an integer, which is undefined for values out of
  // range. Serials up to year 9999 stay below it in both date systems.
  if (!std::isfinite(serial) || serial < 0 || serial > 3e6) return std::nullopt;
  auto days = static_cast<int64_t>(std::floor(serial));
  auto seconds = static_cast<int64_t>(std::llround((serial - std::floor(serial)) * 86400.0));
  // Rounding can fill up the day: 0.999999 of a day is 86399.9 seconds and rounds to 86400, which
  // is midnight of the next day. The carry has to be done before `days` is compared with 60.
  if (seconds >= 86400) {
    ++days;
    seconds -= 86400;
  }
  chr::sys_days base;
  if (date1904) {
    base = chr::sys_days(chr::year{1904} / 1 / 1);
  } else if (days == 60) {
    return std::nullopt;
  } else {
    // The serials count a 1900-02-29, so the base moves by one day around it: 59 gives 1900-02-28
    // and 61 gives 1900-03-01. As an example, 45292.5 gives 2024-01-01 12:00:00.
    base = chr::sys_days(chr::year{1899} / 12 / (days < 60 ? 31 : 30));
  }
  const chr::year_month_day date{base + chr::days(days)};
  if (int(date.year()) > 9999) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), seconds / 3600,
                     seconds / 60 % 60, seconds % 60);
}

}  // namespace

Result<ExtractedDocument, std::string> xlsx_to_text(const std::filesystem::path& path,
                                                    const std::stop_token& stop) {
  auto opened = ZipArchive::open(path);
  if (!opened) return fmt::format(fmt::runtime(kXlsxUnreadable), opened.error());
  ZipArchive archive = std::move(opened.value());
  auto workbook = read_workbook(archive);
  if (!workbook) return fmt::format(fmt::runtime(kXlsxUnreadable), workbook.error());
  ExtractedDocument document;
  std::vector<std::string> unreadable;
  std::vector<std::string> cut_sheets;
  for (const auto& sheet : workbook->sheets) {
    if (stop.stop_requested()) return std::string(kDocumentStopped);
    auto rows = read_sheet(archive, sheet, *workbook, stop);
    // Asked again after the read, because a stopped walk also returns an error and the sheet would
    // otherwise be listed as unreadable.
    if (stop.stop_requested()) return std::string(kDocumentStopped);
    if (!rows) {
      unreadable.push_back(sheet.name);
      continue;
    }
    bool cut = false;
    std::string text = sheet_text(*rows, cut);
    if (cut) {
      document.notes.push_back(
          fmt::format(fmt::runtime(kXlsxRangeCut), sheet.name, kMaxXlsxRows, kMaxXlsxColumns));
    }
    if (!text.empty()) document.sections.push_back({sheet.name, std::move(text)});
  }
  // Fails only if no text was found and some sheet could not be read. A workbook of blank sheets
  // returns a document without sections.
  if (document.sections.empty() && !unreadable.empty()) {
    return fmt::format(fmt::runtime(kXlsxNoSheetReadable), joined(unreadable));
  }
  if (!unreadable.empty()) {
    // Placed in front, so that the note on skipped sheets comes before those on cut ranges.
    document.notes.insert(document.notes.begin(),
                          fmt::format(fmt::runtime(kXlsxSheetsSkipped), joined(unreadable)));
  }
  return document;
}

// Inner empty cells keep their tab and trailing ones are dropped: "a", empty, "b", empty gives
// "a\t\tb". A row of blanks gives an empty line, which sheet_text can drop at the end of the
// sheet.
std::string xlsx_row_line(const std::vector<XlsxCell>& cells) {
  std::vector<std::string> texts;
  texts.reserve(cells.size());
  for (const auto& cell : cells) texts.push_back(xlsx_cell_text(cell));
  while (!texts.empty() && texts.back().empty()) texts.pop_back();
  return fmt::format("{}", fmt::join(texts, "\t"));
}

std::string xlsx_cell_text(const XlsxCell& cell) {
  // Indexed by the value of the error kind, so the order here must follow the declaration of
  // XlsxErrorKind.
  static constexpr std::string_view kErrorNames[] = {"Div0", "NA",  "Name",  "Null",
                                                     "Num",  "Ref", "Value", "GettingData"};
  switch (cell.kind) {
    case XlsxCell::Kind::kEmpty:
      return {};
    case XlsxCell::Kind::kInt:
      return std::to_string(cell.integer);
    case XlsxCell::Kind::kFloat:
      return xlsx_float_text(cell.number);
    case XlsxCell::Kind::kString:
      return std::string(text::trim(cell.text));
    case XlsxCell::Kind::kBool:
      return cell.boolean ? "TRUE" : "FALSE";
    case XlsxCell::Kind::kDateTime: {
      auto date = serial_date_text(cell.number, cell.date1904);
      // A serial that is no calendar date is shown as its number, so the value isn't lost.
      if (!date) return xlsx_float_text(cell.number);
      // A whole day shows no time: the 9 characters of " 00:00:00" are cut off and 45292 reads
      // "2024-01-01".
      if (date->ends_with(" 00:00:00")) date->resize(date->size() - 9);
      return *date;
    }
    case XlsxCell::Kind::kIsoText:
      return cell.text;
    case XlsxCell::Kind::kError:
      return fmt::format("#{}", kErrorNames[static_cast<size_t>(cell.error)]);
  }
  return {};
}

std::string xlsx_float_text(double value) {
  // Whole numbers print without a decimal point, so 3.0 reads "3". Below 1e15 a double holds
  // integers exactly and the cast can't overflow; NaN and infinities are kept away from it.
  if (std::isfinite(value) && std::fabs(value) < 1e15 && value == std::trunc(value)) {
    return std::to_string(static_cast<int64_t>(value));
  }
  char buffer[512];
  // Writes the shortest digits that read back as the same value, without an exponent, so 0.1 stays
  // "0.1". The buffer has room for the more than 300 digits of the largest doubles.
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, ptr);
}

}  // namespace zor_core::tools
