// The prompt templates compiled into the program from resources/prompts/ (one entry per file,
// named after it, in name order). The texts live for the whole process; thread-safe.
#pragma once

#include <span>
#include <string_view>

namespace zor_core::agent::prompt {

struct EmbeddedTemplate {
  std::string_view name;
  std::string_view text;
};

std::span<const EmbeddedTemplate> embedded_templates();

}  // namespace zor_core::agent::prompt
