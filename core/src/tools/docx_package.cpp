/*
 * Loads a docx into memory, records changes to its main XML part and writes the package back.
 * Loading checks the size, expands the main part and parses it into a tree whose nodes are
 * addressed by index. The editing functions add and remove no nodes; they attach replacement text
 * to one, so indices stay valid and source text can still be read as it was. Saving writes the
 * tree with its replacements, swaps that one entry in the zip and replaces the file last.
 */
#include "tools/docx_package.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/documents/zip_memory.h"
#include "util/file_replace.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

using xml_tree::NodeKind;
using xml_tree::XmlNode;
using xml_tree::XmlTree;

constexpr std::string_view kCannotRead = "{} を読めません: {}";
constexpr std::string_view kTooLarge = "{} が大きすぎます（上限 {} MiB）";
constexpr std::string_view kNotZip = "docx（zip）として開けません: {}";
constexpr std::string_view kEntryMissing = "{} が見つかりません: {}";
constexpr std::string_view kNotParagraph =
    "本文を差し替えられるのは w:p（段落）だけです（{} が指定されました）";
constexpr std::string_view kGeneratedUnreadable = "生成した XML を解釈できません: {}";
constexpr std::string_view kAttributesUnreadable = "属性を読めません: {}";
constexpr std::string_view kNoBody = "w:body が見つかりません";
constexpr std::string_view kEntryUnreadable = "zip エントリを読めません: {}";
constexpr std::string_view kEntryUnwritable = "{} を書けません: {}";
constexpr std::string_view kZipUnclosable = "zip を閉じられません: {}";
constexpr std::string_view kCannotWrite = "{} へ書けません: {}";

template <typename... Args>
std::string text_of(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

// DOS date 1980-01-01, time 00:00:00.
constexpr zip_uint16_t kZipEpochDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kZipEpochTime = 0;

// Nodes are taken to be stored in document order, so a subtree is the unbroken index range from
// node to this result: if 3 has children 4 and 7, and 7 has child 8, the range is 3 to 8.
size_t last_descendant(const XmlTree& tree, size_t node) {
  while (!tree.nodes[node].children.empty()) node = tree.nodes[node].children.back();
  return node;
}

bool is_element(const XmlTree& tree, size_t node, std::string_view name) {
  const XmlNode& n = tree.nodes[node];
  return n.kind == NodeKind::kElement && n.name == name;
}

// Looks at direct children only, so a match deeper down, such as one inside a nested paragraph, is
// not taken for the node's own.
std::optional<size_t> first_child_element(const XmlTree& tree, size_t node, std::string_view name) {
  for (size_t child : tree.nodes[node].children) {
    if (is_element(tree, child, name)) return child;
  }
  return std::nullopt;
}

DocxResult<XmlText> read_main_part(const MemoryZip& zip, zip_int64_t index, std::string_view name) {
  auto part = read_zip_entry(zip.archive(), index, kMaxDocxPartBytes);
  if (part) return XmlText{std::move(part).value()};
  switch (part.error().kind) {
    case ZipEntryError::Kind::kUnopenable:
      return text_of(kEntryMissing, name, part.error().text);
    case ZipEntryError::Kind::kTooLarge:
      return text_of(kTooLarge, name, kMaxDocxPartBytes >> 20);
    case ZipEntryError::Kind::kUnreadable:
      break;
  }
  return text_of(kCannotRead, name, part.error().text);
}

// Rewrites the tag attribute by attribute, leaving out the w14 paragraph ids and those w:ind edges
// whose value is exactly 0. A w:ind with w:left 0 and w:firstLine 210 keeps only w:firstLine.
// Values are copied raw, so entities in them are not escaped a second time.
DocxResult<XmlText> rebuild_start_tag(std::string_view tag, std::string_view name, bool empty) {
  auto attributes = xml_tree::read_attributes(tag);
  if (!attributes) return text_of(kAttributesUnreadable, attributes.error());
  std::string out = "<" + std::string(name);
  for (const auto& attribute : *attributes) {
    if (attribute.name == "w14:paraId" || attribute.name == "w14:textId") continue;
    if (name == "w:ind" && attribute.raw_value == "0" &&
        (attribute.name == "w:start" || attribute.name == "w:end" || attribute.name == "w:left" ||
         attribute.name == "w:right")) {
      continue;
    }
    // A raw value holding a double quote keeps its single quotes, or the tag would break.
    const char quote = attribute.raw_value.find('"') == std::string_view::npos ? '"' : '\'';
    out += fmt::format(" {}={}{}{}", attribute.name, quote, attribute.raw_value, quote);
  }
  out += empty ? "/>" : ">";
  return XmlText{std::move(out)};
}

// Adds blocks at the end of the body in call order. Because the tree keeps its source structure,
// each call finds the same anchor node and has to carry over what earlier calls attached to it.
// The anchor is the body itself if it has no children, else its w:sectPr, else its last child.
DocxResult<void> append_xml_to_body(DocxPackage& package, std::string_view rendered) {
  TRY(const XmlText normalised, normalise_generated_xml(rendered));
  const std::string& block = normalised.xml;
  XmlTree& tree = package.tree;
  const auto body = xml_tree::find_element(tree, 0, "w:body");
  if (!body) return std::string(kNoBody);
  const XmlNode& body_node = tree.nodes[*body];
  if (body_node.children.empty()) {
    // A body written as <w:body/>: blocks go into a new body, after the ones appended before.
    std::string inner;
    constexpr std::string_view kOpen = "<w:body>", kClose = "</w:body>";
    if (body_node.replacement && body_node.replacement->starts_with(kOpen) &&
        body_node.replacement->ends_with(kClose)) {
      // Takes the blocks of earlier calls out from between the 8 characters of the opening tag and
      // the 9 of the closing one.
      inner = body_node.replacement->substr(
          kOpen.size(), body_node.replacement->size() - kOpen.size() - kClose.size());
    }
    xml_tree::set_replacement(tree, *body,
                              std::string(kOpen) + inner + block + std::string(kClose));
    return {};
  }
  if (const auto sect = first_child_element(tree, *body, "w:sectPr")) {
    // w:sectPr must stay last, so blocks collect in front of it within its own replacement. After
    // block A the current text is A plus the source; taking the source off the end leaves A, and
    // adding B gives A, B, w:sectPr. On the first call both texts are equal and earlier stays
    // empty.
    const std::string_view source = xml_tree::source_text(tree, *sect);
    const std::string current = xml_tree::current_text(tree, *sect);
    std::string earlier;
    if (current.size() > source.size() && current.ends_with(source)) {
      earlier = current.substr(0, current.size() - source.size());
    }
    xml_tree::set_replacement(tree, *sect, earlier + block + std::string(source));
    return {};
  }
  const size_t last = body_node.children.back();
  xml_tree::set_replacement(tree, last, xml_tree::current_text(tree, last) + block);
  return {};
}

// The old file stays whole until the new one is complete.
DocxResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  auto written = zor_core::files::write_file_atomically(path, bytes);
  if (!written) return text_of(kCannotWrite, path.string(), written.error().message());
  return {};
}

}  // namespace

// Size check and read go through one descriptor, so they concern the same file even if the path is
// replaced meanwhile. The check comes before the buffer is allocated, so an oversized file costs
// no memory.
DocxResult<DocxPackage> open_docx(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text_of(kCannotRead, path.string(), std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so it is saved first.
    const int error = errno;
    ::close(fd);
    return text_of(kCannotRead, path.string(), std::strerror(error));
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxDocxFileBytes) {
    ::close(fd);
    return text_of(kTooLarge, path.string(), kMaxDocxFileBytes >> 20);
  }
  std::string bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    // A signal can interrupt the read before data arrives; it is then repeated. Short reads only
    // advance done. If the file has shrunk, end of file stops the loop early and the buffer is cut
    // to what was read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return text_of(kCannotRead, path.string(), std::strerror(error));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return load_docx_package(std::move(bytes));
}

// docx_create enters here without open_docx, so the size is checked in this function too.
DocxResult<DocxPackage> load_docx_package(std::string zip_bytes) {
  if (zip_bytes.size() > kMaxDocxFileBytes) {
    return text_of(kTooLarge, "docx", kMaxDocxFileBytes >> 20);
  }
  // Declared outside the block so that the read-only archive, which points into zip_bytes, is gone
  // before those bytes are moved into the package.
  XmlText part;
  {
    auto zip = MemoryZip::open(zip_bytes, ZIP_RDONLY);
    if (!zip) return text_of(kNotZip, zip.error());
    // libzip expects a C string here, so kDocxMainPart must view NUL-terminated text.
    const zip_int64_t index = zip_name_locate(zip->archive(), kDocxMainPart.data(), 0);
    if (index < 0) return text_of(kEntryMissing, kDocxMainPart, zip->error_text());
    TRY(part, read_main_part(*zip, index, kDocxMainPart));
  }
  if (auto bad = xml_tree::utf8_error(part.xml)) return text_of(kCannotRead, kDocxMainPart, *bad);
  TRY(auto tree, xml_tree::parse_xml_tree(part.xml));
  DocxPackage package;
  package.zip = std::move(zip_bytes);
  package.tree = std::move(tree);
  return package;
}

// Appends the indices of matching elements in node's subtree, node included, in rising order; out
// is not cleared. The name is tested first, which spares gathering the text of elements that would
// be rejected anyway.
void collect_elements(const DocxPackage& package, size_t node, const ElementFilter& filter,
                      std::vector<size_t>& out) {
  const XmlTree& tree = package.tree;
  xml_tree::source_text(tree, node);  // checks the index
  const size_t last = last_descendant(tree, node);
  for (size_t i = node; i <= last; ++i) {
    const XmlNode& n = tree.nodes[i];
    if (n.kind != NodeKind::kElement) continue;
    if (filter.name && n.name != *filter.name) continue;
    if (filter.text_contains &&
        xml_tree::xml_node_text(tree, i).find(*filter.text_contains) == std::string::npos) {
      continue;
    }
    out.push_back(i);
  }
}

// Rebuilds the paragraph from its source: its w:pPr and the w:rPr of its first direct run are
// kept, and everything else in it gives way to one run with the new text. A bold run followed by a
// plain one thus becomes all bold. The result overwrites an earlier replacement of the node, so a
// paragraph to be inserted after it has to be added afterwards.
DocxResult<void> set_paragraph_text(DocxPackage& package, size_t node, std::string_view text) {
  XmlTree& tree = package.tree;
  xml_tree::source_text(tree, node);
  const XmlNode& n = tree.nodes[node];
  if (n.kind != NodeKind::kElement || n.name != "w:p") {
    return text_of(kNotParagraph, n.kind == NodeKind::kElement ? n.name : "(テキスト)");
  }
  std::string paragraph_props, run_props;
  if (auto ppr = first_child_element(tree, node, "w:pPr")) {
    paragraph_props = xml_tree::source_text(tree, *ppr);
  }
  if (auto run = first_child_element(tree, node, "w:r")) {
    if (auto rpr = first_child_element(tree, *run, "w:rPr")) {
      run_props = xml_tree::source_text(tree, *rpr);
    }
  }
  xml_tree::set_replacement(tree, node,
                            "<w:p>" + paragraph_props + "<w:r>" + run_props +
                                "<w:t xml:space=\"preserve\">" + escape_xml_text(text) +
                                "</w:t></w:r></w:p>");
  return {};
}

// The new paragraph is joined to the node's current text, so a second insertion after the same
// node lands below the first: P, then P A, then P A B.
DocxResult<void> insert_paragraph_after(DocxPackage& package, size_t node,
                                        const BuilderParagraph& paragraph) {
  TRY(const XmlText normalised, normalise_generated_xml(paragraph.render()));
  xml_tree::set_replacement(package.tree, node,
                            xml_tree::current_text(package.tree, node) + normalised.xml);
  return {};
}

DocxResult<void> append_block_to_body(DocxPackage& package, const BuilderParagraph& paragraph) {
  return append_xml_to_body(package, paragraph.render());
}

DocxResult<void> append_block_to_body(DocxPackage& package, const BuilderTable& table) {
  return append_xml_to_body(package, table.render());
}

// Runs the XML through the reader, so markup that does not parse is refused before it enters the
// tree. Start and empty tags are rebuilt; text, end tags and the rest are copied from their spans.
DocxResult<XmlText> normalise_generated_xml(std::string_view xml) {
  if (auto bad = xml_tree::utf8_error(xml)) return text_of(xml_tree::kXmlNotUtf8, *bad);
  xml_tree::XmlReader reader(xml);
  std::string out;
  out.reserve(xml.size());
  while (true) {
    auto next = reader.next();
    if (!next) return text_of(kGeneratedUnreadable, next.error());
    // A result holding no event marks the end of the input, as distinct from the error above.
    if (!next->has_value()) return XmlText{std::move(out)};
    const xml_tree::XmlEvent& event = **next;
    const std::string_view raw = xml.substr(event.span.start, event.span.size());
    if (event.kind == xml_tree::XmlEventKind::kStartTag ||
        event.kind == xml_tree::XmlEventKind::kEmptyTag) {
      TRY(const XmlText tag,
          rebuild_start_tag(raw, event.name, event.kind == xml_tree::XmlEventKind::kEmptyTag));
      out += tag.xml;
    } else {
      out += raw;
    }
  }
}

// Gives one entry new content at its old position and writes a new archive. zip_bytes stays
// unchanged, since MemoryZip works on a copy when the archive is writable.
DocxResult<ZipBytes> docx_rewrite_zip(std::string_view zip_bytes, std::string_view entry_name,
                                      std::string_view entry_bytes) {
  auto zip = MemoryZip::open(zip_bytes, 0);
  if (!zip) return text_of(kNotZip, zip.error());
  zip_t* archive = zip->archive();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::optional<zip_uint64_t> replaced;
  zip_uint16_t method = ZIP_CM_DEFLATE;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Raw names are compared byte for byte, without conversion. The loop goes on after a match, so
    // an entry that cannot be read fails the call wherever it stands; among duplicate names the
    // first is taken.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0) {
      return text_of(kEntryUnreadable, zip->error_text());
    }
    if (!replaced && stat.name != nullptr && entry_name == stat.name) {
      replaced = static_cast<zip_uint64_t>(i);
      method = stat.comp_method;
    }
  }
  const std::string name(entry_name);
  if (replaced) {
    const zip_uint64_t i = *replaced;
    const auto unwritable = [&] { return text_of(kEntryUnwritable, name, zip->error_text()); };
    if (method != ZIP_CM_STORE && !zip_compression_method_supported(method, 1)) {
      return text_of(kEntryUnwritable, name,
                     fmt::format("compression method {} unsupported", method));
    }
    // libzip owns the new entry's bytes too (freed with the source, never the caller's).
    void* owned = std::malloc(std::max<size_t>(entry_bytes.size(), 1));
    // At least one byte is requested above, because malloc(0) may return null and would look like
    // a failure here.
    if (owned == nullptr) return unwritable();
    if (!entry_bytes.empty()) std::memcpy(owned, entry_bytes.data(), entry_bytes.size());
    zip_source_t* source = zip_source_buffer(archive, owned, entry_bytes.size(), 1);
    if (source == nullptr) {
      // Until the source exists the buffer has to be freed here. From then on freeing the source
      // frees it too, and after a successful replace the archive owns the source.
      std::free(owned);
      return unwritable();
    }
    if (zip_file_replace(archive, i, source, 0) != 0) {
      zip_source_free(source);
      return unwritable();
    }
    // A new entry: the same method (deflate at level 6), the writer's defaults otherwise.
    if (zip_set_file_compression(archive, i, method, method == ZIP_CM_DEFLATE ? 6 : 0) != 0 ||
        zip_file_set_dostime(archive, i, kZipEpochTime, kZipEpochDate, 0) != 0 ||
        zip_file_extra_field_delete(archive, i, ZIP_EXTRA_FIELD_ALL,
                                    ZIP_FL_CENTRAL | ZIP_FL_LOCAL) != 0 ||
        zip_file_set_comment(archive, i, nullptr, 0, 0) != 0) {
      return unwritable();
    }
  }
  if (zip_set_archive_comment(archive, nullptr, 0) != 0) {
    return text_of(kZipUnclosable, zip->error_text());
  }
  auto bytes = zip->finish();
  if (!bytes) return text_of(kZipUnclosable, bytes.error());
  return std::move(bytes).value();
}

// The file is touched only by the last step, so a failure in rebuilding the zip leaves it as it
// was. The package is not changed and may be saved again.
DocxResult<void> save_docx(const DocxPackage& package, const std::filesystem::path& path) {
  std::string main_part;
  main_part.reserve(package.tree.source.size());
  xml_tree::write_node(package.tree, 0, main_part);
  TRY(const ZipBytes zip, docx_rewrite_zip(package.zip, package.part_name, main_part));
  return replace_file(path, zip.bytes);
}

}  // namespace zor_core::tools
