// A .docx held in memory for editing: the zip bytes as read plus the main part
// word/document.xml as an XmlTree. Edits are node replacements; saving serialises the tree,
// recompresses only the main part (same method, deflate level 6, time 1980-01-01 00:00:00) and
// copies every other entry raw, byte for byte. The new file is written beside the target and
// renamed over it, so a failed save never destroys the input. Reading is capped (file size,
// decompressed main part) so a small zip cannot expand without bound.
// Which paragraph an edit means is docx_targets.h.
//
// A package belongs to one tool call; nothing is shared or locked. Every failure is a Japanese
// text for the model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/documents/xml_tree.h"
#include "tools/docx_builder.h"
#include "util/result.h"

namespace zor_core::tools {

inline constexpr std::string_view kDocxMainPart = "word/document.xml";
// Caps on what is read: the file itself, and the decompressed main part.
inline constexpr uint64_t kMaxDocxFileBytes = 256ull << 20;
inline constexpr uint64_t kMaxDocxPartBytes = 128ull << 20;

struct DocxPackage {
  std::string zip;
  std::string part_name{kDocxMainPart};
  xml_tree::XmlTree tree;
};

// XML text; a type of its own so that a result holding it never reads as its error text.
struct XmlText {
  std::string xml;
};

template <typename T>
using DocxResult = Result<T, std::string>;

DocxResult<DocxPackage> open_docx(const std::filesystem::path& path);
DocxResult<DocxPackage> load_docx_package(std::string zip);

struct ElementFilter {
  std::optional<std::string> name;
  std::optional<std::string> text_contains;
};
// Appends the matching elements of the subtree (the node included) in document order.
void collect_elements(const DocxPackage& package, size_t node, const ElementFilter& filter,
                      std::vector<size_t>& out);

// Replaces the paragraph with one run holding text, keeping its w:pPr and the w:rPr of its
// first direct w:r.
DocxResult<void> set_paragraph_text(DocxPackage& package, size_t node, std::string_view text);
// Puts the builder's paragraph right after the node (after earlier insertions there).
DocxResult<void> insert_paragraph_after(DocxPackage& package, size_t node,
                                        const BuilderParagraph& paragraph);
// Appends a block at the end of the body, before its w:sectPr.
DocxResult<void> append_block_to_body(DocxPackage& package, const BuilderParagraph& paragraph);
DocxResult<void> append_block_to_body(DocxPackage& package, const BuilderTable& table);
DocxResult<void> save_docx(const DocxPackage& package, const std::filesystem::path& path);
// The archive with the entry's bytes replaced, every other entry copied raw.
DocxResult<ZipBytes> docx_rewrite_zip(std::string_view zip, std::string_view entry_name,
                                      std::string_view entry_bytes);
// Builder XML as it enters a document: w14:paraId and w14:textId dropped, zero w:ind sides
// dropped, no indentation.
DocxResult<XmlText> normalise_generated_xml(std::string_view xml);

}  // namespace zor_core::tools
