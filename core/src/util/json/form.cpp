/*
 * Turns compact JSON into indented JSON in one pass over its characters, without parsing it. The
 * nesting level is the context carried along, so brackets in the input must balance.
 */
#include "util/json/form.h"

#include <cstddef>

namespace zor_core::json {

std::string pretty_layout(std::string_view compact, int depth) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  std::size_t level = depth > 0 ? static_cast<std::size_t>(depth) : 0;
  const auto new_line = [&] {
    out += '\n';
    out.append(level * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      // A string is copied in one piece, so brackets, commas and colons inside it change nothing.
      // A backslash skips two bytes, so an escaped quote does not end the string.
      case '"': {
        // A string, escapes included, up to its closing quote; it holds no raw line feed.
        const std::size_t start = i++;
        while (i < compact.size() && compact[i] != '"') i += compact[i] == '\\' ? 2 : 1;
        out.append(compact, start, i - start + 1);
        break;
      }
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
          break;
        }
        ++level;
        new_line();
        break;
      case '}':
      case ']':
        // The level drops before the line break, so the closing bracket lines up with the line
        // that opened it.
        --level;
        new_line();
        out += c;
        break;
      case ',':
        out += c;
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zor_core::json
