// The strict JSON pull reader over one UTF-8 text (RFC 8259). White space is only space, tab,
// line feed and carriage return. Positions are byte offsets turned into a line (1 plus the line
// feeds before the offset) and a column (the bytes after the last of them) only when an error is
// made. Two rules place an error:
//   - error(): at the bytes taken so far (a value that has been read, a bad byte just taken);
//   - peek_error(): at the bytes taken plus 1, capped at the text's length (a byte looked at but
//     not taken, or the end of the text: the empty text gives column 0).
// Errors made without a position (data errors of records and codecs) get one from fix(): the
// bytes taken at the point where the nearest enclosing value, array or object that fixes
// positions (record.h) has finished with them.
//
// Nesting: enter() counts arrays and objects that are read as values; the 128th opened inside one
// another fails with "recursion limit exceeded". skip_value() passes over any value, without that
// limit and without recursion, so no input can overflow the stack.
//
// Numbers: an integer literal is an unsigned 64-bit value, else a negative signed 64-bit value,
// else (beyond 64 bits, and the literal -0) a double, like every literal with a fraction or an
// exponent. A literal whose double is infinite fails with "number out of range".
//
// A reader is used by one thread; the text must outlive it. Thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/error.h"

namespace zor_core::json {

inline constexpr int kDepthLimit = 127;  // arrays and objects open inside one another

struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  std::uint64_t u = 0;  // kUnsigned
  std::int64_t i = 0;   // kSigned (always below zero)
  double f = 0;         // kFloat

  std::string found() const;  // "integer `5`", "floating point `2.5`"
};

// What a `\u` escape of a surrogate without its other half becomes: an error (the rule), or, for
// text that arrives in pieces a sender may have cut between the halves, the surrogate's own
// three bytes (WTF-8), which no UTF-8 text holds, for the caller to join or replace.
enum class LoneSurrogates { kRefuse, kKeep };

class TextReader {
 public:
  explicit TextReader(std::string_view text, LoneSurrogates lone = LoneSurrogates::kRefuse)
      : text_(text), lone_(lone) {}

  std::string_view text() const { return text_; }
  std::size_t offset() const { return index_; }  // bytes taken

  // Skips white space; the next byte, not taken, or nullopt at the end of the text.
  std::optional<char> peek_token();
  void take() { ++index_; }  // takes the byte just peeked

  JsonError error(std::string_view message) const;       // at offset()
  JsonError peek_error(std::string_view message) const;  // at offset() + 1, capped
  JsonError fix(JsonError error) const;  // a position-less error gets offset()'s position
  JsonError error_at(std::size_t offset, std::string_view message) const;

  // Scalars. Each starts at a byte peek_token() returned, not yet taken.
  // A string: the opening quote next; decodes escapes, checks UTF-8 and control characters.
  JsonStatus read_string(std::string& out);
  // The same, returning a view of the text when the string has no escape, else of scratch.
  JsonResult<std::string_view> read_string_view(std::string& scratch);
  // `null`, `true`, `false`: the first letter next.
  JsonStatus read_null();
  JsonResult<bool> read_bool();
  // A number: '-' or a digit next.
  JsonResult<Number> read_number();

  // The value at the reader where `expected` was wanted: reads a scalar to name it, leaves an
  // array or object untaken, and gives "invalid type: {found}, expected {expected}" with the
  // position of those rules, or the value's own syntax error, or "expected value" / "EOF while
  // parsing a value" where no value starts.
  JsonError invalid_type_here(std::string_view expected);

  // Arrays and objects read as values. enter() takes the opening bracket (peeked) after the
  // depth check; leave() when its value is done, whatever the outcome.
  JsonStatus enter();
  void leave() { ++remaining_depth_; }
  // Before each element: true when an element follows (not taken), false when ']' is next
  // (not taken). `first` is true before the first element and is cleared here.
  JsonResult<bool> next_element(bool& first);
  // Before each member: true with the member's name when a member follows (its name taken, the
  // colon not), false when '}' is next (not taken). The view points into the text or scratch.
  JsonResult<bool> next_key(bool& first, std::string& scratch, std::string_view& key);
  JsonStatus colon();
  // Close the array or object: white space, then the bracket, else "trailing comma" /
  // "trailing characters" / "EOF while parsing a list|an object".
  JsonStatus end_array();
  JsonStatus end_object();

  // Skips one well-formed value of any kind and depth (numbers checked for syntax only).
  JsonStatus skip_value();
  // The text is done: only white space may follow ("trailing characters").
  JsonStatus finish();

  // Builds one value of any kind, with the depth limit and the number rules above; members of
  // an object named twice keep the last value.
  JsonStatus read_any(nlohmann::json& out);
  JsonStatus read_any(nlohmann::ordered_json& out);
  // Reads one value as read_any does, building nothing.
  JsonStatus check_value();

 private:
  template <typename J>
  JsonStatus parse_any(J& out);
  JsonStatus parse_escape(std::string& out);
  JsonResult<std::uint16_t> hex_escape();
  JsonStatus ident(std::string_view rest);
  JsonResult<Number> scan_number(bool convert);

  std::string_view text_;
  LoneSurrogates lone_;
  std::size_t index_ = 0;
  int remaining_depth_ = kDepthLimit + 1;
  std::vector<char> skip_stack_;  // open brackets of the value being skipped
  std::string skip_scratch_;
};

// One whole text read by the function: white space, one value, white space.
// check_syntax: that the text is one well-formed value (depth limit, number range), building
// nothing; the tool round's test of a call's argument text.
JsonStatus check_syntax(std::string_view text);
// parse_value: the value, built with this reader's rules. Use it, never nlohmann::json::parse,
// wherever a JSON value is read from a text.
JsonResult<nlohmann::json> parse_value(std::string_view text);
JsonResult<nlohmann::ordered_json> parse_ordered_value(std::string_view text);

}  // namespace zor_core::json
