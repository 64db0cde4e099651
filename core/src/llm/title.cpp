/*
 * Narrows a view of the text's first line step by step and copies it only at the end. The list
 * marker goes before the quotes, so 1. "Plan" becomes "Plan" and then Plan.
 */
#include "llm/title.h"

#include <array>

#include "util/text.h"
#include "util/text_lines.h"

namespace zor_core::llm {
namespace {

constexpr std::array<std::string_view, 4> kOpenQuotes = {"「", "『", "\"", "'"};
constexpr std::array<std::string_view, 4> kCloseQuotes = {"」", "』", "\"", "'"};

std::string_view first_line(std::string_view text) {
  const size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  std::string_view line = text.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view drop_list_marker(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  // Digits are a marker only with a dot right after them: 12. Plan gives Plan, while 12 plans
  // stays whole.
  if (digits > 0 && digits < line.size() && line[digits] == '.') {
    return text::trim_start(line.substr(digits + 1));
  }
  if (!line.empty() && (line.front() == '#' || line.front() == '*' || line.front() == '-')) {
    return text::trim_start(line.substr(1));
  }
  return line;
}

std::string_view drop_quotes(std::string_view line) {
  // Each loop stops at its first match, so at most one mark leaves each end, and the two need not
  // pair up.
  for (std::string_view quote : kOpenQuotes) {
    if (line.starts_with(quote)) {
      line.remove_prefix(quote.size());
      break;
    }
  }
  for (std::string_view quote : kCloseQuotes) {
    if (line.ends_with(quote)) {
      line.remove_suffix(quote.size());
      break;
    }
  }
  return line;
}

}  // namespace

std::string clean_title(std::string_view text) {
  std::string_view line = text::trim(first_line(text));
  line = text::trim(drop_list_marker(line));
  line = text::trim(drop_quotes(line));
  // Collapsing before the cut keeps runs of blanks from using up the character limit.
  const std::string collapsed = text::collapse_white_space(line);
  return std::string(text::take_chars(collapsed, kTitleMaxChars));
}

}  // namespace zor_core::llm
