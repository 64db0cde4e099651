// The strict JSON reader's error value and the exact texts it words its messages with. The texts
// follow one well-known convention ("missing field `path`", "invalid type: integer `5`, expected a
// string", "EOF while parsing a value at line 1 column 0"); callers and models read them, so they
// are fixed here byte for byte. Pure, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zor_core::json {

// One read failure. Errors of a text carry the line (1-based) and the byte column of the point
// where reading stopped; errors of an already parsed value carry none (line 0).
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "{message} at line {line} column {column}", or the message alone without a position.
  std::string display() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

using JsonStatus = Result<void, JsonError>;
template <typename T>
using JsonResult = Result<T, JsonError>;

// Syntax messages.
inline constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
inline constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
inline constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
inline constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidUnicodeCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeAString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimitExceeded = "recursion limit exceeded";

// How the messages name what was expected.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectUnit = "unit";
inline constexpr std::string_view kExpectNewtypeVariant = "newtype variant";
inline constexpr std::string_view kExpectVariantIdentifier = "variant identifier";
inline constexpr std::string_view kExpectStringOrMap = "string or map";
inline constexpr std::string_view kExpectSingleKeyMap = "map with a single key";
inline constexpr std::string_view kExpectFewerInArray = "fewer elements in array";
inline constexpr std::string_view kExpectFewerInMap = "fewer elements in map";
// The short names of the numeric types. The five whole-number names are rewritten to "integer"
// in tool-argument texts (tool_args.h); the others stay.
inline constexpr std::string_view kExpectUsize = "usize";
inline constexpr std::string_view kExpectU8 = "u8";
inline constexpr std::string_view kExpectU32 = "u32";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectI32 = "i32";
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectF32 = "f32";
inline constexpr std::string_view kExpectF64 = "f64";

// What was found, as "invalid type" and "invalid value" messages word it.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundUnitVariant = "unit variant";
std::string found_bool(bool value);               // "boolean `true`"
std::string found_unsigned(std::uint64_t value);  // "integer `5`"
std::string found_signed(std::int64_t value);     // "integer `-5`"
std::string found_float(double value);            // "floating point `2.5`", "floating point `3.0`"
// "string \"a\"": the text in double quotes; quote, backslash, tab, line feed, carriage return
// and NUL escaped with a backslash, other control characters as \u{1b}.
std::string found_string(std::string_view value);
// Any value of a JSON value, by the words above ("sequence" for an array, "map" for an object).
std::string found_value(const nlohmann::json& value);

// A number in the floating-point wording: the shortest digits that read back to the same
// double, written without exponent, ".0" added to a whole value ("2.5", "3.0", "-0.0").
std::string float_text(double value);

// Message builders.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);    // "missing field `name`"
std::string duplicate_field(std::string_view name);  // "duplicate field `name`"
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, const std::vector<std::string>& variants);
// "struct X with N elements" ("element" when N is 1).
std::string struct_with_elements(std::string_view record_name, std::size_t field_count);

// A position-less error with this message.
JsonError data_error(std::string message);

}  // namespace zor_core::json
