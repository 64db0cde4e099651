// Keeps a request inside the model's context window. A long conversation's whole history can
// be many times the window (10,000 messages, megabytes); sent whole, the provider can only
// refuse it. When the request would not fit, the oldest messages stay behind: the system
// prompt and the request's last message are always sent, then the newest messages back to the
// first that does not fit, an assistant message with tool calls and the tool messages answering
// it counting as one (the provider refuses a call without its result, or a result without its
// call). A request that fits goes out unchanged.
//
// Tokens are estimated, not counted: the model's tokenizer is not known here. The estimate errs
// high for ASCII text (three bytes a token) and counts one token for every other character
// (Japanese text comes near one token a character), plus a small cost per message.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "llm/types.h"

namespace zor_core::agent {

uint64_t estimate_tokens(std::string_view text);
uint64_t estimate_tokens(const llm::ChatMessage& message);
uint64_t estimate_tokens(const std::vector<llm::ToolSpec>& tools);

// The share of a window of this many tokens that a request may take; the rest is left for the
// reply (a quarter of the window, at most 16,384 tokens).
uint64_t prompt_budget(uint64_t window);

struct FittedMessages {
  std::vector<llm::ChatMessage> messages;
  size_t left_out = 0;    // messages not sent
  uint64_t estimate = 0;  // tokens of the messages sent
};

// The messages that fit `budget` tokens, as above. The newest group is sent even when it alone
// is over the budget (there is nothing smaller to send).
FittedMessages fit_messages(std::vector<llm::ChatMessage> messages, uint64_t budget);

}  // namespace zor_core::agent
