/*
 * Asks the chat model for a conversation title and stores it. The checks run from the local to the
 * remote: messages are read, an empty conversation is refused, then a missing client, and only
 * then is the request sent. The title goes back to the caller after the store has accepted it, so
 * a failure on the way leaves the stored title as it was.
 */
#include "commands/conversations/title_generation.h"

#include <utility>

#include "app/chat_client.h"
#include "llm/retry.h"
#include "llm/title.h"
#include "program/app_state.h"
#include "store/conversations.h"
#include "util/json_write.h"

namespace tarn_agent::commands::conversations {

namespace store = zor_core::store;
namespace llm = zor_core::llm;

llm::ChatRequest title_request(const std::vector<store::Message>& messages) {
  std::vector<llm::ChatMessage> request;
  request.push_back({llm::Role::kSystem, std::string(kTitleInstruction), {}, std::nullopt});
  // With 15 messages this is 3, so indexes 3 to 14 are sent; with 5 it is 0. The comparison comes
  // first because the unsigned subtraction would wrap for a short conversation.
  const std::size_t first = messages.size() > kTitleMessages ? messages.size() - kTitleMessages : 0;
  for (std::size_t i = first; i < messages.size(); ++i) {
    const store::Message& message = messages[i];
    // An author other than the user is sent as the assistant.
    request.push_back(
        {message.author == store::Author::kUser ? llm::Role::kUser : llm::Role::kAssistant,
         message.text,
         {},
         std::nullopt});
  }
  llm::ChatRequest out = llm::new_chat_request(std::move(request));
  out.max_tokens = kTitleMaxTokens;
  out.temperature = kTitleTemperature;
  return out;
}

Reply<std::string> generate_title(zor_core::store::Store& db, app::ModelConnection& model,
                                  const ConvIdArgs& args) {
  const std::string& conv_id = args.conv_id;
  auto messages = store::messages_of(db, conv_id);
  if (!messages) return messages.error();
  if (messages->empty()) return refused(std::string(kNoMessagesForTitle));
  auto client = app::llm_client(model);
  if (!client) return refused(std::string(app::kMissingApiKey));

  // Made per call: one attempt, and a breaker that cannot open within it.
  const llm::RetryingClient retrying(std::move(client), llm::RetryPolicy::single_attempt());
  auto reply = retrying.chat(title_request(*messages), {});
  if (!reply) return fault(reply.error().display());
  std::string title = llm::clean_title(reply->content);
  // Cleaning can leave nothing of the reply; an empty title must not replace the stored one.
  if (title.empty()) return fault(std::string(kTitleFailed));
  if (auto stored = store::set_conversation_title(db, conv_id, title); !stored) {
    return stored.error();
  }
  return Reply<std::string>::text(title);
}

}  // namespace tarn_agent::commands::conversations
