// What the tool-argument records add to the JSON reader: the error text the model reads when an
// argument text does not fit its record, and the lenient whole-number field. The records
// themselves, and their wrapping of the text into ToolError::ToolArgs, live with the tools.
// Pure, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json/error.h"
#include "util/json/record.h"

namespace zor_core::tools::args {

// Replaces, in this order and each scanning the whole text from its start, every "expected "
// followed by the short name of the unsigned machine word, the unsigned 32-bit, the unsigned
// 64-bit, the signed 32-bit and the signed 64-bit type by "expected integer".
std::string rewrite_integer_names(std::string text);

// The text of a failed argument reading: the error with its position ("{} at line {} column
// {}"), rewritten, then " (in {argument text})" with the argument text exactly as received.
std::string tool_args_text(const json::JsonError& error, std::string_view argument_text);

// The whole argument text read as the record T, the failure already composed as above.
template <typename T>
Result<T, std::string> read_tool_args(std::string_view argument_text) {
  auto read = json::from_text<T>(argument_text);
  if (!read) return tool_args_text(read.error(), argument_text);
  return std::move(read).value();
}

// A non-negative whole number that may also come as a string holding one (an optional "+",
// then digits, leading zeros allowed, in the unsigned 64-bit range). Any other value fails
// "expected integer, got {}" (the value as compact JSON) or, for a string,
// "expected integer, got \"{}\"" (its characters, unescaped). Its schema is that of an unsigned
// integer (KindTag::kUnsigned). The errors are the record's own: the enclosing record places
// them, and the integer rewrite leaves them as they are.
struct LenientUnsigned {
  using Value = std::uint64_t;
  static const json::Kind& kind() { return json::Unsigned::kind(); }
  static json::JsonStatus read(json::TextReader& in, Value& out);
  static json::JsonStatus read(json::ValueIn in, Value& out);
  static std::optional<nlohmann::json> to_json(const Value& v) { return nlohmann::json(v); }
};

}  // namespace zor_core::tools::args
