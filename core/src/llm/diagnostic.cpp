/*
 * Builds one-line log text from chat records, each list in brackets and each record with its field
 * names. Free text goes through quote_text, so a quote or line break inside a message cannot be
 * mistaken for the end of a field. Optional fields go through the header's optional_value, which
 * calls back into quote_text for strings.
 */
#include "llm/diagnostic.h"

#include "llm/wire_request.h"
#include "util/json_write.h"

namespace zor_core::llm::diagnostic {

std::string quote_text(std::string_view text) {
  // A JSON string is an unambiguous quoted form of any text.
  return json::write_compact(nlohmann::json(text));
}

std::string optional_seconds(const std::optional<std::chrono::seconds>& value) {
  // Tests presence, not size: a wait of zero gives "Some(0s)", not "None".
  return value ? fmt::format("Some({}s)", value->count()) : "None";
}

std::string usage(const Usage& usage) {
  return fmt::format(
      "Usage {{ prompt_tokens: {}, completion_tokens: {}, total_tokens: {}, cached_tokens: {} }}",
      optional_value(usage.prompt_tokens), optional_value(usage.completion_tokens),
      optional_value(usage.total_tokens), optional_value(usage.cached_tokens));
}

std::string messages(const std::vector<ChatMessage>& messages) {
  std::string out = "[";
  for (size_t i = 0; i < messages.size(); ++i) {
    const ChatMessage& m = messages[i];
    if (i > 0) out += ", ";
    // The calls are rendered first, since they go into the message's own line as one finished
    // list; a message without calls shows "[]".
    std::string calls = "[";
    for (size_t j = 0; j < m.tool_calls.size(); ++j) {
      const ToolCall& c = m.tool_calls[j];
      if (j > 0) calls += ", ";
      calls += fmt::format("ToolCall {{ id: {}, name: {}, arguments: {} }}", quote_text(c.id),
                           quote_text(c.name), quote_text(c.arguments));
    }
    calls += "]";
    out += fmt::format("ChatMessage {{ role: {}, content: {}, tool_calls: {}, tool_call_id: {} }}",
                       role_text(m.role), quote_text(m.content), calls,
                       optional_value(m.tool_call_id));
  }
  return out + "]";
}

std::string tools(const std::vector<ToolSpec>& tools) {
  std::string out = "[";
  for (size_t i = 0; i < tools.size(); ++i) {
    const ToolSpec& t = tools[i];
    if (i > 0) out += ", ";
    // The parameters are written as JSON directly, without quote_text, which would wrap and escape
    // them a second time.
    out +=
        fmt::format("ToolSpec {{ name: {}, description: {}, parameters: {} }}", quote_text(t.name),
                    quote_text(t.description), json::write_compact(t.parameters));
  }
  return out + "]";
}

}  // namespace zor_core::llm::diagnostic
