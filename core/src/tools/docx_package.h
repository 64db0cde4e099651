// A .docx held in memory for editing: the zip bytes as read plus the main part
// word/document.xml as an XmlTree. Edits are node replacements; saving serialises the tree,
// recompresses only the main part (same method, deflate level 6, time 1980-01-01 00:00:00) and
// copies every other entry raw, byte for byte. The new file is written beside the target and
// renamed over it, so a failed save never destroys the input. Reading is capped (file size,
// decompressed main part) so a small zip cannot expand without bound.
//
// Also here: paragraph numbering and targeting for the DOCX tools. Paragraph numbers are
// 1-based positions among all w:p elements of the main part in document order, at any depth.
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

#include "tools/args/docx_args.h"
#include "tools/documents/xml_tree.h"
#include "tools/docx_builder.h"
#include "tools/tool_error.h"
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

// ---- targeting ------------------------------------------------------------------------------

struct ParagraphMatch {
  uint64_t number = 0;
  size_t node = 0;
};
struct ListedParagraph {
  uint64_t number = 0;
  std::string text;
};
struct ResolvedOp {
  size_t node = 0;
  const args::DocxOp* op = nullptr;
};

// Every w:p of the main part in document order; a paragraph's number is its position + 1.
std::vector<size_t> docx_paragraphs(const DocxPackage& package);

std::vector<ParagraphMatch> paragraphs_containing(const DocxPackage& package,
                                                  const std::vector<size_t>& paragraphs,
                                                  std::string_view text);
// "{number}: {preview}" per match.
std::vector<std::string> candidate_lines(const DocxPackage& package,
                                         const std::vector<ParagraphMatch>& matches);
// The target paragraph's node, or the failure text. An ambiguity lists its candidates up to
// about `budget` characters and says how many more there are.
Result<size_t, std::string> resolve_docx_target(const DocxPackage& package,
                                                const std::vector<size_t>& paragraphs,
                                                const args::DocxOp& op, size_t budget);
// All targets before anything is applied; the first failure is a ToolFailed. Two operations on
// one paragraph where the later one would undo the earlier (set_text or remove after anything),
// or on paragraphs nested in one another, are refused too: applying them would lose an edit.
ToolResult<std::vector<ResolvedOp>> resolve_docx_targets(const DocxPackage& package,
                                                         const std::vector<size_t>& paragraphs,
                                                         const std::vector<args::DocxOp>& ops,
                                                         size_t budget);
std::vector<ListedParagraph> listed_paragraphs(const DocxPackage& package,
                                               const std::vector<size_t>& paragraphs,
                                               const std::vector<size_t>& matches,
                                               bool text_contains_given);
std::vector<std::string> find_result_lines(const std::vector<ListedParagraph>& listed,
                                           size_t count);

// Line feeds become spaces, White_Space trimmed, cut to 60 characters plus "…".
std::string one_line_preview(std::string_view text);

}  // namespace zor_core::tools
