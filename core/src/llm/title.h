// Cleaning the title a model wrote for a conversation into one short line. Pure, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zor_core::llm {

inline constexpr size_t kTitleMaxChars = 40;

// The first line, without a list marker ("1.", "#", "*", "-"), without one opening and one
// closing quote mark, inner white space runs as one blank, at most 40 characters. May be empty.
std::string clean_title(std::string_view text);

}  // namespace zor_core::llm
