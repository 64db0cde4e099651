/*
 * Loads an Office or EPUB package into memory, hands out its entries as checked UTF-8 text and
 * works out part names. ZipArchive::open reads the file, opens the zip over those bytes and lists
 * the names; read_text then expands one entry at a time against a budget that all reads of the
 * archive share. The free functions work on names alone and need no archive.
 */
#include "tools/documents/zip_archive.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/documents/xml_tree.h"
#include "tools/path_guard.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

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
  // Only the size limit gets a message of its own, naming the cap that applied; other failures
  // pass on the text they came with.
  if (bytes.error().kind == ZipEntryError::Kind::kTooLarge) {
    return fmt::format("展開後の大きさが上限 {} バイトを超えます", cap);
  }
  return std::move(bytes).error().text;
}

}  // namespace

Result<ZipArchive, std::string> ZipArchive::open(const std::filesystem::path& path) {
  TRY(std::string bytes, read_file_bytes(path));
  // The bytes sit behind a pointer so that their address stays the same when the archive is moved,
  // because the zip reads them in place.
  auto owned = std::make_unique<std::string>(std::move(bytes));
  auto zip = MemoryZip::open(*owned, ZIP_RDONLY | ZIP_CHECKCONS);
  if (!zip) return format_error(kOfficeNotZip, zip.error());
  ZipArchive archive(std::move(owned), std::move(zip.value()));
  const zip_int64_t count = zip_get_num_entries(archive.zip_.archive(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.zip_.archive(), static_cast<zip_uint64_t>(i), 0);
    // An entry whose name can't be read still gets an empty string, so positions in names_ match
    // the zip's indices.
    archive.names_.emplace_back(name == nullptr ? "" : name);
  }
  return archive;
}

Result<std::optional<std::string>, std::string> ZipArchive::read_text(const std::string& name) {
  const zip_int64_t index = zip_name_locate(zip_.archive(), name.c_str(), 0);
  if (index < 0) return std::optional<std::string>();
  // The smaller of the two caps applies. With 400 MiB already expanded, 112 MiB are left and the
  // entry may not use its full 256. The min keeps the unsigned subtraction from wrapping.
  const uint64_t left = kMaxZipTotalBytes - std::min(expanded_, kMaxZipTotalBytes);
  auto bytes = read_entry(zip_.archive(), index, std::min(kMaxZipEntryBytes, left));
  if (!bytes) return fmt::format(fmt::runtime(kOfficeEntryUnreadable), name, bytes.error());
  // Charged before the encoding check, so an entry that turns out not to be UTF-8 still uses up
  // budget, and reading an entry twice counts twice.
  expanded_ += bytes->size();
  if (auto bad = xml_tree::utf8_error(*bytes)) {
    return fmt::format(fmt::runtime(kOfficeEntryUnreadable), name, *bad);
  }
  return std::optional<std::string>(std::move(bytes.value()));
}

// Scans from the end: first back over non-digits, then over the digits. "slide12.xml" gives 12.
uint32_t part_number(std::string_view name) {
  size_t end = name.size();
  while (end > 0 && (name[end - 1] < '0' || name[end - 1] > '9')) --end;
  if (end == 0) return 0;
  size_t begin = end;
  while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') --begin;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    value = value * 10 + static_cast<uint64_t>(name[i] - '0');
    // Tested after each digit, so the 64-bit value can't overflow however long the run is.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

void sort_in_part_order(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const uint32_t na = part_number(a);
    const uint32_t nb = part_number(b);
    // Comparing numbers puts slide2.xml before slide10.xml, which byte order would not. Equal
    // numbers fall back to the bytes, so the order does not depend on the input's.
    return na != nb ? na < nb : a < b;
  });
}

bool is_html_entry_name(std::string_view name) {
  const std::string lower = text::to_lower_ascii(name);
  return lower.ends_with(".xhtml") || lower.ends_with(".html") || lower.ends_with(".htm");
}

std::string rels_part_name(std::string_view part) {
  const size_t slash = part.rfind('/');
  // A part at the package root has no folder to keep: "b.xml" becomes "_rels/b.xml.rels".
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
        // A ".." with nothing left to drop is ignored, so the result can't climb above the package
        // root.
        if (!segments.empty()) segments.pop_back();
      } else if (!segment.empty() && segment != ".") {
        segments.push_back(segment);
      }
      start = end + 1;
    }
  };
  // Folder "ppt/slides" with target "../media/a.png" gives "ppt/media/a.png". For "/xl/a.xml" the
  // folder is skipped and the result is "xl/a.xml", without the leading slash.
  if (!target.starts_with('/')) walk(folder);
  walk(target);
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  return out;
}

}  // namespace zor_core::tools
