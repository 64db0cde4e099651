/*
 * Carries out the three document tools: reads arguments, checks paths, works on a package in
 * memory and returns a Japanese message. Creation packs an empty document, loads it as a package
 * and appends blocks. Finding and editing open an existing file and both start from its full
 * paragraph list, so a number from one serves as an index for the other. Saving comes after every
 * other step that can fail, so an earlier failure leaves the disk untouched.
 */
#include "tools/docx.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "tools/docx_builder.h"
#include "tools/docx_package.h"
#include "tools/docx_targets.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

constexpr std::string_view kBodyEmpty = "body が空です";
constexpr std::string_view kAlreadyThere =
    "{} は既に在ります。書き換えるなら docx_edit を使ってください。";
constexpr std::string_view kCannotPack = "docx を組めません: {}";
constexpr std::string_view kCreated = "{} を作成しました（{} ブロック）。";
constexpr std::string_view kNothingFound =
    "該当なし（全 {} 段落）。text_contains の文言を見直してください。";
constexpr std::string_view kFoundHeader =
    "{} 件（全 {} 段落）。番号は docx_edit の index にそのまま使えます。";
constexpr std::string_view kFoundCut =
    "\n\n**先頭 {} 件だけ表示しています。** text_contains で絞ってください。";
constexpr std::string_view kOpsEmpty = "ops が空です";
constexpr std::string_view kReplaced = "- 差し替え: 「{}」→「{}」";
constexpr std::string_view kInserted = "- 追加: 「{}」の直後に「{}」";
constexpr std::string_view kRemoved = "- 削除: 「{}」";
constexpr std::string_view kWritten = "{} に書き出しました（{} 件）。\n{}";

constexpr float kDefaultSizePt = 10.5f;

// The formats are passed as runtime values, so fmt checks them only when called: a placeholder
// without a matching argument throws instead of failing the build.
template <typename... Args>
std::string text_of(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

ToolError failed(std::string message) { return ToolError::tool_failed(std::move(message)); }

// Turns the plain error strings of the package code into ToolFailed, so that TRY can pass them on
// from a function returning ToolResult.
template <typename T>
ToolResult<T> lift(Result<T, std::string> result) {
  if (!result) return failed(std::move(result).error());
  return std::move(result).value();
}
ToolResult<void> lift(Result<void, std::string> result) {
  if (!result) return failed(std::move(result).error());
  return {};
}

ToolResult<std::filesystem::path> existing_path(const PathPolicy& policy, std::string_view path) {
  auto resolved = resolve_tool_path(policy, std::filesystem::path(std::string(path)));
  if (!resolved) return failed(std::string(refusal_text(resolved.error())));
  return std::move(resolved).value();
}

// Used for the paths that will be written. After the path guard has resolved the path,
// in_place_write_refusal may still refuse it, judging the resolved path and not the one the caller
// gave.
ToolResult<std::filesystem::path> new_path(const PathPolicy& policy,
                                           const std::filesystem::path& path) {
  auto resolved = resolve_new_tool_path(policy, path);
  if (!resolved) return failed(std::string(refusal_text(resolved.error())));
  if (auto refusal = in_place_write_refusal(*resolved))
    return failed(std::string(refusal_text(*refusal)));
  return std::move(resolved).value();
}

// Truncates toward zero; NaN gives 0 and the ends of the range saturate.
template <typename Int>
Int saturating_cast(float value) {
  // NaN has to be caught first, since it fails both comparisons below and converting it to an
  // integer is undefined.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<float>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  // For int32_t the maximum becomes 2147483648 as a float, one more than the type holds, so >= is
  // needed: that value saturates, and the next float below, 2147483520, still fits.
  if (value >= static_cast<float>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(value);
}

std::string_view justification(args::DocxAlign align) {
  switch (align) {
    case args::DocxAlign::kLeft:
      return "left";
    case args::DocxAlign::kCenter:
      return "center";
    case args::DocxAlign::kRight:
      return "right";
    case args::DocxAlign::kJustify:
      return "both";
    case args::DocxAlign::kDistribute:
      return "distribute";
  }
  return "left";
}

// Converts points to the file's units: half points for the size, and twips, 20 to a point, for the
// indent, which counts in multiples of the font size. The default 10.5 with an indent of 1 gives
// 21 half points and 210 twips. Without an alignment or indent the field stays unset and render
// leaves out its element.
BuilderParagraph builder_paragraph(const args::DocxParagraph& p) {
  const float size = p.size_pt.value_or(kDefaultSizePt);
  BuilderParagraph out;
  out.text = p.text;
  out.bold = p.bold;
  out.font = p.font;
  out.size_half_points = saturating_cast<uint32_t>(size * 2.0f);
  if (p.align) out.justification = std::string(justification(*p.align));
  if (p.first_line_indent) {
    out.first_line_twips = saturating_cast<int32_t>(size * *p.first_line_indent * 20.0f);
  }
  return out;
}

size_t decimal_digits(uint64_t n) { return fmt::formatted_size("{}", n); }

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

ToolResult<std::string> docx_create_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(const auto parsed, args::parse_docx_create_args(argument_text));
  return docx_create(policy, parsed);
}

ToolResult<std::string> docx_find_run(const PathPolicy& policy, size_t output_budget,
                                      std::string_view argument_text) {
  TRY(const auto parsed, args::parse_docx_find_args(argument_text));
  return docx_find(policy, output_budget, parsed);
}

ToolResult<std::string> docx_edit_run(const PathPolicy& policy, size_t output_budget,
                                      std::string_view argument_text) {
  TRY(const auto parsed, args::parse_docx_edit_args(argument_text));
  return docx_edit(policy, output_budget, parsed);
}

ToolResult<std::string> docx_create(const PathPolicy& policy, const args::DocxCreateArgs& args) {
  if (args.body.empty()) return failed(std::string(kBodyEmpty));
  TRY(const auto path, new_path(policy, std::filesystem::path(args.path)));
  std::error_code ignored;
  // Saving replaces what is at the path, so this check is what keeps an existing file. It refuses
  // only when the status call succeeds and finds something.
  if (std::filesystem::status(path, ignored).type() != std::filesystem::file_type::not_found &&
      !ignored) {
    return failed(text_of(kAlreadyThere, path.string()));
  }
  auto packed = pack_new_docx(args.page_number);
  if (!packed) return failed(text_of(kCannotPack, packed.error()));
  // The new package goes through the same loader as a file from disk, so blocks are appended to a
  // parsed tree.
  TRY(auto package, lift(load_docx_package(std::move(packed).value().bytes)));
  for (const args::DocxBlock& block : args.body) {
    if (block.kind == args::DocxBlock::Kind::kParagraph) {
      TRY_VOID(lift(append_block_to_body(package, builder_paragraph(block.paragraph))));
    } else {
      TRY_VOID(lift(append_block_to_body(package, BuilderTable{block.table.rows})));
    }
  }
  TRY_VOID(lift(save_docx(package, path)));
  return text_of(kCreated, path.string(), args.body.size());
}

ToolResult<std::string> docx_find(const PathPolicy& policy, size_t output_budget,
                                  const args::DocxFindArgs& args) {
  TRY(const auto path, existing_path(policy, args.path));
  TRY(const auto package, lift(open_docx(path)));
  const std::vector<size_t> paragraphs = docx_paragraphs(package);
  std::vector<size_t> matches;
  if (args.text_contains) {
    collect_elements(package, 0, ElementFilter{std::string("w:p"), args.text_contains}, matches);
  } else {
    matches = paragraphs;
  }
  // The full paragraph list goes in beside the matches, so that a filtered result still carries
  // document-wide numbers.
  const auto listed =
      listed_paragraphs(package, paragraphs, matches, args.text_contains.has_value());
  if (listed.empty()) return text_of(kNothingFound, paragraphs.size());

  // Adds up the digits, the preview characters and 3 more for each line until the budget is
  // passed. With a budget of 20 and two lines of 12, the sum reaches 24 at the second, so one is
  // shown. The first line is shown even if it alone is too long.
  size_t shown = listed.size();
  size_t sum = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    sum +=
        decimal_digits(listed[i].number) + text::char_count(one_line_preview(listed[i].text)) + 3;
    if (sum > output_budget) {
      shown = std::max<size_t>(i, 1);
      break;
    }
  }
  std::string out = text_of(kFoundHeader, listed.size(), paragraphs.size());
  if (shown < listed.size()) out += text_of(kFoundCut, shown);
  out += '\n';
  out += join_lines(find_result_lines(listed, shown));
  return out;
}

ToolResult<std::string> docx_edit(const PathPolicy& policy, size_t output_budget,
                                  const args::DocxEditArgs& args) {
  if (args.ops.empty()) return failed(std::string(kOpsEmpty));
  TRY(const auto input, existing_path(policy, args.path));
  std::filesystem::path wanted;
  if (args.out_path) {
    wanted = std::filesystem::path(*args.out_path);
  } else {
    std::string stem = input.stem().string();
    if (stem.empty()) stem = "document";
    wanted = input.parent_path() / (text::lossy_utf8(stem) + "_edited.docx");
  }
  TRY(const auto output, new_path(policy, wanted));
  TRY(auto package, lift(open_docx(input)));
  const std::vector<size_t> paragraphs = docx_paragraphs(package);
  // Targets are settled against the document as read, before the first replacement, and a failure
  // here ends the call with nothing written.
  TRY(const auto resolved, resolve_docx_targets(package, paragraphs, args.ops, output_budget));

  std::vector<std::string> report;
  for (const ResolvedOp& step : resolved) {
    // The paragraph's text as read: xml_node_text looks at source bytes, never at replacements.
    const std::string before = one_line_preview(xml_tree::xml_node_text(package.tree, step.node));
    const args::DocxAction& action = step.op->action;
    switch (action.kind) {
      case args::DocxAction::Kind::kSetText:
        TRY_VOID(lift(set_paragraph_text(package, step.node, action.text)));
        report.push_back(text_of(kReplaced, before, one_line_preview(action.text)));
        break;
      case args::DocxAction::Kind::kInsertAfter: {
        BuilderParagraph plain;
        // Only the text is set, so the new paragraph takes no formatting from the one before it.
        plain.text = action.text;
        TRY_VOID(lift(insert_paragraph_after(package, step.node, plain)));
        report.push_back(text_of(kInserted, before, one_line_preview(action.text)));
        break;
      }
      case args::DocxAction::Kind::kRemove:
        // The node is written out as nothing but stays in the tree, so the indices held by later
        // steps remain right.
        xml_tree::set_replacement(package.tree, step.node, "");
        report.push_back(text_of(kRemoved, before));
        break;
    }
  }
  TRY_VOID(lift(save_docx(package, output)));
  return text_of(kWritten, output.string(), args.ops.size(), join_lines(report));
}

}  // namespace zor_core::tools
