#include "agent/context_fit.h"

#include <algorithm>
#include <utility>

namespace zor_core::agent {
namespace {

constexpr uint64_t kMessageOverhead = 4;  // role and separators
constexpr uint64_t kReplyShareDivisor = 4;
constexpr uint64_t kMaxReplyShare = 16'384;

// The group that ends at `last` (inclusive): tool messages with the assistant message that
// called them, or the one message. Never reaches before `floor`.
size_t group_start(const std::vector<llm::ChatMessage>& messages, size_t last, size_t floor) {
  size_t start = last;
  while (start > floor && messages[start].role == llm::Role::kTool &&
         messages[start - 1].role == llm::Role::kTool) {
    --start;
  }
  if (messages[start].role == llm::Role::kTool && start > floor &&
      messages[start - 1].role == llm::Role::kAssistant &&
      !messages[start - 1].tool_calls.empty()) {
    --start;
  }
  return start;
}

}  // namespace

uint64_t estimate_tokens(std::string_view text) {
  uint64_t ascii = 0;
  uint64_t others = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      ++ascii;
    } else if ((byte & 0xC0) != 0x80) {
      ++others;  // the lead byte of a character
    }
  }
  return (ascii + 2) / 3 + others;
}

uint64_t estimate_tokens(const llm::ChatMessage& message) {
  uint64_t tokens = kMessageOverhead + estimate_tokens(message.content);
  for (const llm::ToolCall& call : message.tool_calls) {
    tokens += kMessageOverhead + estimate_tokens(call.id) + estimate_tokens(call.name) +
              estimate_tokens(call.arguments);
  }
  if (message.tool_call_id) tokens += estimate_tokens(*message.tool_call_id);
  return tokens;
}

uint64_t estimate_tokens(const std::vector<llm::ToolSpec>& tools) {
  uint64_t tokens = 0;
  for (const llm::ToolSpec& tool : tools) {
    tokens += kMessageOverhead + estimate_tokens(tool.name) + estimate_tokens(tool.description) +
              estimate_tokens(tool.parameters.dump());
  }
  return tokens;
}

uint64_t prompt_budget(uint64_t window) {
  return window - std::min(window / kReplyShareDivisor, kMaxReplyShare);
}

FittedMessages fit_messages(std::vector<llm::ChatMessage> messages, uint64_t budget) {
  FittedMessages out;
  std::vector<uint64_t> cost(messages.size());
  uint64_t total = 0;
  for (size_t i = 0; i < messages.size(); ++i) total += cost[i] = estimate_tokens(messages[i]);
  if (total <= budget || messages.size() <= 2) {
    out.estimate = total;
    out.messages = std::move(messages);
    return out;
  }

  // Always sent: the system prompt (when the request starts with one) and the last message.
  const size_t floor = messages.front().role == llm::Role::kSystem ? 1 : 0;
  const size_t last = messages.size() - 1;
  uint64_t used = cost[last] + (floor == 1 ? cost[0] : 0);
  size_t keep_from = last;  // the oldest message of the middle that is sent
  while (keep_from > floor) {
    const size_t end = keep_from - 1;
    const size_t start = group_start(messages, end, floor);
    uint64_t group = 0;
    for (size_t i = start; i <= end; ++i) group += cost[i];
    // The newest group goes even when too large; after it, the first that does not fit ends
    // the walk, so what is sent has no gap.
    if (keep_from != last && used + group > budget) break;
    used += group;
    keep_from = start;
  }

  out.left_out = keep_from - floor;
  out.estimate = used;
  out.messages.reserve(messages.size() - out.left_out);
  if (floor == 1) out.messages.push_back(std::move(messages.front()));
  for (size_t i = keep_from; i < messages.size(); ++i)
    out.messages.push_back(std::move(messages[i]));
  return out;
}

}  // namespace zor_core::agent
