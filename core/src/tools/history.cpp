/*
 * Renders stored tool calls of a conversation as text for the model, either as a list of one-line
 * summaries or as a single call in full. Both views parse their argument text first, then query
 * the store, and pass a failure of either step back as a ToolError. The list formats its calls
 * newest first, keeps as many as the budget allows and prints those oldest first. The single view
 * keeps its header whole and cuts only the output.
 */
#include "tools/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "tools/args/state_args.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

constexpr uint64_t kDefaultLimit = 30;
constexpr uint64_t kMaxLimit = 200;
constexpr uint64_t kExcerptChars = 120;
constexpr uint64_t kTurnExcerptChars = 60;

constexpr std::string_view kNestedIndent = "  ↳ ";
constexpr std::string_view kFailedMark = "✗";
constexpr std::string_view kOkMark = "･";
constexpr std::string_view kNoOutput = "（記録なし）";
constexpr std::string_view kNoCalls = "このセッションではまだツールを実行していません";
// Templates with placeholders here go through fmt::runtime, which skips the compile-time check, so
// their {} must match the arguments at the call by hand.
constexpr std::string_view kOnlyRecentNote =
    "（直近 {} 件のみ。さらに古い分は limit を指定してください）\n";
constexpr std::string_view kTurnHeading = "── 「{}」のターン ──\n";
constexpr std::string_view kUnknownTurnText = "（発言不明）";
constexpr std::string_view kTraceNotFound =
    "id `{}` の記録がありません。read_tool_history で id を確認してください。";
constexpr std::string_view kTraceHeader = "{} / {} / {}\n引数: {}";
constexpr std::string_view kSucceeded = "成功";
constexpr std::string_view kFailed = "失敗";
constexpr std::string_view kTraceCutNote =
    "\n…（出力が長いため {} 文字で切りました。全体はこの記録にしかありません）";

// A missing limit gives 30, 0 is raised to 1 and 500 is lowered to 200.
uint64_t history_limit(const std::optional<uint64_t>& limit) {
  return std::clamp<uint64_t>(limit.value_or(kDefaultLimit), 1, kMaxLimit);
}

// How many of the newest calls fit the budget, at least one.
size_t calls_within_budget(const std::vector<std::string>& lines_newest_first, uint64_t budget) {
  uint64_t used = 0;
  size_t k = 0;
  for (const auto& line : lines_newest_first) {
    // The extra 1 is the LF written after each line. With a budget of 100 and lines of 40, 50 and
    // 30 characters, used runs 41, 92, 123, so two fit.
    used += text::char_count(line) + 1;
    if (used > budget) break;
    ++k;
  }
  return std::max<size_t>(k, 1);
}

}  // namespace

std::pair<std::string, bool> cut_chars(std::string_view text, uint64_t n) {
  std::string_view head = text::take_chars(text, n);
  // Comparing byte sizes is enough because head is a prefix of text: it is shorter only when
  // something was left out.
  return {std::string(head), head.size() < text.size()};
}

std::string one_line_excerpt(std::string_view text, uint64_t n) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  auto [head, cut] = cut_chars(flat, n);
  return cut ? fmt::format("{}…", head) : head;
}

std::string tool_history_line(const store::ToolHistoryEntry& entry) {
  return fmt::format(
      "{}{} {} {} → {}  [{}]", entry.parent_id ? kNestedIndent : "",
      entry.failed ? kFailedMark : kOkMark, entry.name, one_line_excerpt(entry.args, kExcerptChars),
      entry.output.empty() ? std::string(kNoOutput) : one_line_excerpt(entry.output, kExcerptChars),
      entry.id);
}

ToolResult<std::string> read_tool_history_run(store::Store& store, std::string_view conversation_id,
                                              uint64_t budget, std::string_view argument_text) {
  TRY(auto args, args::parse_read_tool_history_args(argument_text));
  auto fetched = store::recent_tool_history(store, conversation_id, history_limit(args.limit));
  if (!fetched) return ToolError::from_store(std::move(fetched).error());
  const auto& calls = *fetched;
  if (calls.empty()) return std::string(kNoCalls);

  std::vector<std::string> lines;
  lines.reserve(calls.size());
  for (const auto& call : calls) lines.push_back(tool_history_line(call));
  const size_t k = calls_within_budget(lines, budget);

  std::string out;
  if (k < calls.size()) out += fmt::format(fmt::runtime(kOnlyRecentNote), k);
  std::optional<std::string_view> last_turn;
  // Counts down without wrapping the unsigned index: k = 3 visits 2, 1, 0, which is oldest to
  // newest.
  for (size_t i = k; i-- > 0;) {
    const auto& call = calls[i];
    // A heading appears whenever the turn changes, so turns A, A, B give two. A call without a
    // turn id prints none and leaves last_turn alone.
    if (call.turn_id && (!last_turn || *last_turn != *call.turn_id)) {
      out += fmt::format(fmt::runtime(kTurnHeading),
                         call.turn_text ? one_line_excerpt(*call.turn_text, kTurnExcerptChars)
                                        : std::string(kUnknownTurnText));
      last_turn = *call.turn_id;
    }
    out += lines[i];
    out += '\n';
  }
  return out;
}

ToolResult<std::string> read_tool_trace_run(store::Store& store, std::string_view conversation_id,
                                            uint64_t budget, std::string_view argument_text) {
  TRY(auto args, args::parse_read_tool_trace_args(argument_text));
  auto found = store::tool_trace_by_id(store, conversation_id, args.id);
  if (!found) return ToolError::from_store(std::move(found).error());
  // The outer result reports a store failure, while an empty inner value means the id is unknown.
  if (!*found) return ToolError::tool_failed(fmt::format(fmt::runtime(kTraceNotFound), args.id));
  const auto& trace = **found;

  std::string header = fmt::format(fmt::runtime(kTraceHeader), trace.name, trace.created_at,
                                   trace.failed ? kFailed : kSucceeded, trace.args);
  const uint64_t header_chars = text::char_count(header);
  // Guards the unsigned subtraction: a budget of 100 with a 250-character header leaves 0, not a
  // huge number.
  const uint64_t room = budget > header_chars ? budget - header_chars : 0;
  auto [output, cut] = cut_chars(trace.output, room);
  std::string out = fmt::format("{}\n出力:\n{}", header, output);
  if (cut) out += fmt::format(fmt::runtime(kTraceCutNote), room);
  return out;
}

}  // namespace zor_core::tools
