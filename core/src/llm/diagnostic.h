// Diagnostic renderings of the chat records for DEBUG and WARN log fields: optional values as
// Some(..)/None, records with their field names. For logs only; the form is not parsed.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "llm/types.h"

namespace zor_core::llm::diagnostic {

std::string quote_text(std::string_view text);  // "text" with \" \\ \n and controls escaped

template <typename T>
std::string optional_value(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_convertible_v<T, std::string_view>) {
    return "Some(" + quote_text(*value) + ")";
  } else {
    return fmt::format("Some({})", *value);
  }
}
std::string optional_seconds(const std::optional<std::chrono::seconds>& value);

std::string usage(const Usage& usage);
std::string messages(const std::vector<ChatMessage>& messages);
std::string tools(const std::vector<ToolSpec>& tools);

}  // namespace zor_core::llm::diagnostic
