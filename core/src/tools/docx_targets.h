// Paragraph numbering and targeting for the DOCX tools: which paragraph of a loaded package an
// operation means, the candidates of an ambiguous target, and the lines docx_find lists.
// Paragraph numbers are 1-based positions among all w:p elements of the main part in document
// order, at any depth. Pure functions over one package; failures are Japanese texts for the
// model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/args/docx_args.h"
#include "tools/docx_package.h"
#include "tools/tool_error.h"
#include "util/result.h"

namespace zor_core::tools {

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
