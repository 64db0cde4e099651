// The command generate_title: one whole request (the title instruction, then the last 12
// messages of the conversation; at most 32 tokens, temperature 0.3) through a retry wrapper of
// the application's chat client that makes one attempt, the reply cleaned to one short line and
// stored as the conversation's title. Failures: the store's text, the client error's text
// unchanged, or the texts below. Emits nothing, records no usage. Thread-safe.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "llm/types.h"
#include "store/messages.h"

namespace tarn_agent::commands::conversations {

inline constexpr std::string_view kTitleInstruction =
    "次の会話に短い日本語のタイトルを1行で付けてください。15文字程度、記号・引用符・接頭辞なし、"
    "タイトルのみ出力。";
inline constexpr std::string_view kTitleFailed = "タイトルの生成に失敗しました";
inline constexpr std::string_view kNoMessagesForTitle = "まだ要約できる発言がありません";
inline constexpr std::size_t kTitleMessages = 12;
inline constexpr std::uint32_t kTitleMaxTokens = 32;
inline constexpr float kTitleTemperature = 0.3F;

// The request: the instruction as a system message, then the last 12 messages, oldest first.
zor_core::llm::ChatRequest title_request(const std::vector<zor_core::store::Message>& messages);

Reply<std::string> generate_title(zor_core::store::Store& db, app::ModelConnection& model,
                                  const ConvIdArgs& args);

}  // namespace tarn_agent::commands::conversations
