// Keeps a request inside the model's context window. A long conversation's whole history can
// be many times the window (10,000 messages, megabytes); sent whole, the provider can only
// refuse it. When the request would not fit, older messages stay behind:
//   - pinned, always sent: the system prompt and injected skills at the head, the turn's user
//     message, the tail (the round status, and a summary prompt after it) and the groups the
//     caller names (the tool round that loaded a skill, whose text the model is following);
//   - between them the newest whole groups go back to the first that does not fit, so what is
//     sent has no gap. A group is an assistant message with tool calls and the tool messages
//     answering it (the provider refuses a call without its result, or a result without its
//     call), else one message;
//   - only the newest tool round of the turn goes even when it alone is over the budget (the
//     model is answering its results); any other group that does not fit stays behind;
//   - the part of the history that is sent starts at a user message (chat templates that
//     alternate from a user turn refuse an answer first).
// A request that fits goes out unchanged.
//
// Tokens are estimated, not counted: the model's tokenizer is not known here. The estimate errs
// high for ASCII text (three bytes a token) and counts one token for every other character
// (Japanese text comes near one token a character), plus a small cost per message.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "llm/types.h"

namespace zor_core::agent {

uint64_t estimate_tokens(std::string_view text);
uint64_t estimate_tokens(const llm::ChatMessage& message);
uint64_t estimate_tokens(const std::vector<llm::ChatMessage>& messages);
uint64_t estimate_tokens(const std::vector<llm::ToolSpec>& tools);

// The estimate's cost of a message beside its text: role and separators.
inline constexpr uint64_t kMessageOverhead = 4;
// What of a window is left for the reply: a quarter, at most kMostReplyShare tokens.
inline constexpr uint64_t kReplyShareDivisor = 4;
inline constexpr uint64_t kMostReplyShare = 16'384;

// The share of a window of this many tokens that a request may take; the rest is left for the
// reply.
uint64_t prompt_budget(uint64_t window);

// Where the pinned messages of a request lie: `head` messages at the start, the turn's user
// message at `user` (none: every message between head and tail is history), `tail` at the end.
// `pinned` names messages whose whole groups are kept too. Counts and indexes past the request
// are taken as far as it reaches.
struct RequestLayout {
  size_t head = 1;
  std::optional<size_t> user;
  size_t tail = 1;
  std::vector<size_t> pinned;
};

struct FittedMessages {
  std::vector<llm::ChatMessage> messages;
  size_t left_out = 0;    // messages not sent
  uint64_t estimate = 0;  // tokens of the messages sent
};

// The messages that fit `budget` tokens, as above.
FittedMessages fit_messages(std::vector<llm::ChatMessage> messages, uint64_t budget,
                            const RequestLayout& layout = {});

}  // namespace zor_core::agent
