/*
 * Finds the paragraph nodes that edit operations and searches refer to, and words the failures
 * when a target is missing, ambiguous or in conflict with another. docx_paragraphs builds the
 * ordered node list that the other functions take as `paragraphs`, so a number and an index always
 * differ by one. For edits, resolve_docx_targets resolves every operation through
 * resolve_docx_target and then compares the results pairwise before it returns them. For searches,
 * listed_paragraphs filters the nodes and find_result_lines words them. The package is only read
 * here.
 */
#include "tools/docx_targets.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "util/text.h"

namespace zor_core::tools {
namespace {

using xml_tree::XmlTree;

constexpr std::string_view kNoSuchParagraph = "段落 {} がありません（全 {} 段落。番号は 1 始まり）";
constexpr std::string_view kNoMatch = "「{}」を含む段落がありません";
constexpr std::string_view kAmbiguous =
    "「{}」を含む段落が {} 件あります。index で 1 つに絞ってください: {}";
constexpr std::string_view kCandidatesCut = " / …ほか {} 件（docx_find で一覧できます）";
constexpr std::string_view kSameParagraph =
    "ops の {} 番目と {} 番目が同じ段落 {} に当たり、{} 番目の編集が {} 番目で上書きされて"
    "失われます。別々の docx_edit 呼び出しに分けてください";
constexpr std::string_view kNestedParagraph =
    "ops の {} 番目の段落 {} は {} 番目の段落 {} の中にあり、片方の編集が失われます。"
    "別々の docx_edit 呼び出しに分けてください";

// The format arrives as a run-time value, so fmt cannot check it at compile time. The placeholders
// of each text above must match the arguments at its call in number and order.
template <typename... Args>
std::string text_of(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

std::string paragraph_text(const DocxPackage& package, size_t node) {
  return xml_tree::xml_node_text(package.tree, node);
}

// Candidate lines joined by " / " up to about budget characters (at least one line), with a
// note of how many were left out.
std::string candidates_within(const std::vector<std::string>& lines, size_t budget) {
  std::string out;
  size_t used = 0;
  size_t shown = 0;
  for (const std::string& line : lines) {
    // The 3 is the width of the " / " separator, which the first line does not need. With budget
    // 10 and lines of 6 and 5 characters, the second would bring the total to 6 + 8 = 14, so one
    // line is shown and the note reports one left out. The note itself is not charged to the
    // budget.
    const size_t cost = text::char_count(line) + (shown > 0 ? 3 : 0);
    if (shown > 0 && used + cost > budget) break;
    if (shown > 0) out += " / ";
    out += line;
    used += cost;
    ++shown;
  }
  if (shown < lines.size()) out += text_of(kCandidatesCut, lines.size() - shown);
  return out;
}

// Nesting is read off the source spans: inner lies in outer when its range falls inside outer's. A
// node is not within itself, so the caller handles equal nodes separately.
bool within(const XmlTree& tree, size_t inner, size_t outer) {
  const auto& a = tree.nodes[inner].span;
  const auto& b = tree.nodes[outer].span;
  return inner != outer && b.start <= a.start && a.end <= b.end;
}

}  // namespace

std::vector<size_t> docx_paragraphs(const DocxPackage& package) {
  std::vector<size_t> out;
  // Without a text filter, empty paragraphs are collected too and take up a number.
  collect_elements(package, 0, ElementFilter{std::string("w:p"), std::nullopt}, out);
  return out;
}

std::vector<ParagraphMatch> paragraphs_containing(const DocxPackage& package,
                                                  const std::vector<size_t>& paragraphs,
                                                  std::string_view text) {
  std::vector<ParagraphMatch> out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    // This is an exact byte comparison, case included. An empty text is found in every paragraph.
    if (paragraph_text(package, paragraphs[i]).find(text) != std::string::npos) {
      // The number counts all paragraphs, not just the matches, so it can be passed back as an
      // index target.
      out.push_back({i + 1, paragraphs[i]});
    }
  }
  return out;
}

std::vector<std::string> candidate_lines(const DocxPackage& package,
                                         const std::vector<ParagraphMatch>& matches) {
  std::vector<std::string> out;
  out.reserve(matches.size());
  for (const auto& match : matches) {
    out.push_back(
        fmt::format("{}: {}", match.number, one_line_preview(paragraph_text(package, match.node))));
  }
  return out;
}

Result<size_t, std::string> resolve_docx_target(const DocxPackage& package,
                                                const std::vector<size_t>& paragraphs,
                                                const args::DocxOp& op, size_t budget) {
  const args::DocxTarget& target = op.target;
  if (target.kind == args::DocxTarget::Kind::kIndex) {
    // Index 0 fails this test and gets the error text, so the subtraction below cannot wrap
    // around.
    if (target.index >= 1 && target.index <= paragraphs.size()) {
      return paragraphs[target.index - 1];
    }
    return text_of(kNoSuchParagraph, target.index, paragraphs.size());
  }
  const auto matches = paragraphs_containing(package, paragraphs, target.text_contains);
  if (matches.empty()) return text_of(kNoMatch, target.text_contains);
  if (matches.size() == 1) return matches.front().node;
  return text_of(kAmbiguous, target.text_contains, matches.size(),
                 candidates_within(candidate_lines(package, matches), budget));
}

ToolResult<std::vector<ResolvedOp>> resolve_docx_targets(const DocxPackage& package,
                                                         const std::vector<size_t>& paragraphs,
                                                         const std::vector<args::DocxOp>& ops,
                                                         size_t budget) {
  std::vector<ResolvedOp> resolved;
  resolved.reserve(ops.size());
  for (const args::DocxOp& op : ops) {
    auto node = resolve_docx_target(package, paragraphs, op, budget);
    if (!node) return ToolError::tool_failed(std::move(node).error());
    // The result keeps a pointer into ops, so the caller's vector must stay alive and unchanged
    // while the resolved operations are in use.
    resolved.push_back({*node, &op});
  }
  // Leads from a node back to its paragraph number for the failure texts. Every resolved node was
  // taken from `paragraphs`, so the lookups below always find an entry.
  std::unordered_map<size_t, size_t> number_of;
  for (size_t i = 0; i < paragraphs.size(); ++i) number_of.emplace(paragraphs[i], i + 1);
  const XmlTree& tree = package.tree;
  // Each pair is compared once, in the order given. A set_text on paragraph 5 followed by an
  // insertion after 5 passes; the insertion followed by the set_text is refused.
  for (size_t later = 0; later < resolved.size(); ++later) {
    for (size_t earlier = 0; earlier < later; ++earlier) {
      const size_t a = resolved[earlier].node, b = resolved[later].node;
      if (a == b) {
        // Only an insertion keeps what came before it; set_text and remove overwrite it.
        if (resolved[later].op->action.kind == args::DocxAction::Kind::kInsertAfter) continue;
        return ToolError::tool_failed(
            text_of(kSameParagraph, earlier + 1, later + 1, number_of[a], earlier + 1, later + 1));
      }
      if (within(tree, a, b) || within(tree, b, a)) {
        // The text names the inner paragraph first whatever the order of the operations. If
        // operation 1 targets the outer paragraph and operation 2 the inner one, it reports 2 and
        // then 1.
        const bool a_inside = within(tree, a, b);
        const size_t inner = a_inside ? earlier : later, outer = a_inside ? later : earlier;
        return ToolError::tool_failed(text_of(kNestedParagraph, inner + 1,
                                              number_of[resolved[inner].node], outer + 1,
                                              number_of[resolved[outer].node]));
      }
    }
  }
  return resolved;
}

std::vector<ListedParagraph> listed_paragraphs(const DocxPackage& package,
                                               const std::vector<size_t>& paragraphs,
                                               const std::vector<size_t>& matches,
                                               bool text_contains_given) {
  const std::unordered_set<size_t> matching(matches.begin(), matches.end());
  std::vector<ListedParagraph> out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    if (!matching.contains(paragraphs[i])) continue;
    std::string text = paragraph_text(package, paragraphs[i]);
    // Blank paragraphs are left out only when no text was asked for. The numbering keeps the gap:
    // with paragraph 2 blank, the list runs 1, 3.
    if (!text_contains_given && text::is_blank(text)) continue;
    out.push_back({i + 1, std::move(text)});
  }
  return out;
}

std::vector<std::string> find_result_lines(const std::vector<ListedParagraph>& listed,
                                           size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < listed.size() && i < count; ++i) {
    out.push_back(fmt::format("{}: {}", listed[i].number, one_line_preview(listed[i].text)));
  }
  return out;
}

std::string one_line_preview(std::string_view text) {
  std::string flat(text);
  for (char& c : flat) {
    // Replacing single bytes is sound in UTF-8, because no multi-byte character contains the byte
    // of a line feed.
    if (c == '\n') c = ' ';
  }
  const std::string_view trimmed = text::trim(flat);
  // Counted in characters, so a multi-byte character is never split. A text of 60 stays whole; one
  // of 61 becomes 60 plus the ellipsis.
  if (text::char_count(trimmed) > 60) return std::string(text::take_chars(trimmed, 60)) + "…";
  return std::string(trimmed);
}

}  // namespace zor_core::tools
