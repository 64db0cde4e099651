#include "agent/context_fit.h"

#include <algorithm>
#include <utility>

namespace zor_core::agent {
namespace {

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

// One past the group that starts at `start`: an assistant message with tool calls and the tool
// messages after it, or the one message. Never reaches `ceiling`.
size_t group_end(const std::vector<llm::ChatMessage>& messages, size_t start, size_t ceiling) {
  size_t end = start + 1;
  if (messages[start].role != llm::Role::kAssistant || messages[start].tool_calls.empty()) {
    return end;
  }
  while (end < ceiling && messages[end].role == llm::Role::kTool) ++end;
  return end;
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

uint64_t estimate_tokens(const std::vector<llm::ChatMessage>& messages) {
  uint64_t tokens = 0;
  for (const llm::ChatMessage& message : messages) tokens += estimate_tokens(message);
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
  return window - std::min(window / kReplyShareDivisor, kMostReplyShare);
}

FittedMessages fit_messages(std::vector<llm::ChatMessage> messages, uint64_t budget,
                            const RequestLayout& layout) {
  FittedMessages out;
  const size_t count = messages.size();
  std::vector<uint64_t> cost(count);
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += cost[i] = estimate_tokens(messages[i]);
  const size_t head = std::min(layout.head, count);
  const size_t tail_start = count - std::min(layout.tail, count - head);
  if (total <= budget || head >= tail_start) {
    out.estimate = total;
    out.messages = std::move(messages);
    return out;
  }

  std::vector<bool> keep(count, false);
  std::vector<bool> fixed(count, false);  // pinned or forced: never left out
  uint64_t used = 0;
  auto take = [&](size_t i) {
    keep[i] = true;
    used += cost[i];
  };
  for (size_t i = 0; i < head; ++i) take(i);
  for (size_t i = tail_start; i < count; ++i) take(i);
  std::optional<size_t> user;
  if (layout.user && *layout.user >= head && *layout.user < tail_start) user = layout.user;
  if (user) take(*user);
  for (size_t at : layout.pinned) {
    if (at < head || at >= tail_start || keep[at]) continue;
    const size_t floor = user && at > *user ? *user + 1 : head;
    const size_t ceiling = user && at < *user ? *user : tail_start;
    const size_t start = group_start(messages, at, floor);
    for (size_t i = start; i < group_end(messages, start, ceiling); ++i) {
      if (!keep[i]) take(i);
    }
  }

  // Newest first: the turn's tool rounds, then the history; the first group that does not fit
  // ends the walk.
  size_t end = tail_start;  // one past the newest message not yet looked at
  for (size_t i = 0; i < count; ++i) fixed[i] = keep[i];
  bool newest = true;
  while (end > head) {
    const size_t last = end - 1;
    if (user && last == *user) {
      end = last;
      continue;
    }
    const size_t floor = user && last > *user ? *user + 1 : head;
    const size_t start = group_start(messages, last, floor);
    if (keep[last]) {  // a pinned group
      end = start;
      newest = false;
      continue;
    }
    uint64_t group = 0;
    for (size_t i = start; i <= last; ++i) group += cost[i];
    const bool forced =
        newest && messages[last].role == llm::Role::kTool && (!user || start > *user);
    newest = false;
    if (!forced && used + group > budget) break;
    for (size_t i = start; i <= last; ++i) {
      take(i);
      fixed[i] = forced;
    }
    end = start;
  }

  // A history cut in front starts at a user message.
  const size_t history_end = user ? *user : tail_start;
  size_t first = head;
  while (first < history_end && !keep[first]) ++first;
  if (first > head) {
    for (; first < history_end && !fixed[first] && messages[first].role != llm::Role::kUser;
         ++first) {
      keep[first] = false;
      used -= cost[first];
    }
  }

  out.estimate = used;
  for (size_t i = 0; i < count; ++i) {
    if (keep[i]) {
      out.messages.push_back(std::move(messages[i]));
    } else {
      ++out.left_out;
    }
  }
  return out;
}

}  // namespace zor_core::agent
