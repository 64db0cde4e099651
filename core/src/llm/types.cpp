/*
 * Moves the messages into a request whose other fields keep their defaults.
 */
#include "llm/types.h"

#include <utility>

namespace zor_core::llm {

ChatRequest new_chat_request(std::vector<ChatMessage> messages) {
  ChatRequest request;
  request.messages = std::move(messages);
  return request;
}

}  // namespace zor_core::llm
