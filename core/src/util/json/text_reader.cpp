/*
 * Moves one cursor, index_, forward over a JSON text and hands out strings, numbers, literals and
 * container steps, or an error with a line and column. A caller peeks at the next token, picks the
 * matching reader by its first byte, and that reader takes the bytes. Containers follow a fixed
 * order: enter(), next_element() or next_key() until it gives false, leave(), then end_array() or
 * end_object(). parse_any() drives these steps recursively to build a value or merely check it,
 * while skip_value() passes over a value with its own loop and bracket stack. The whole-text
 * functions at the end add finish(), so nothing but white space may follow the value.
 */
#include "util/json/text_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/text.h"

namespace zor_core::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool starts_number(char c) { return c == '-' || is_digit(c); }

// Gives -1 for a byte that is no hex digit; hex_escape() relies on the negative result to tell it
// from the digit 0.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The high bit of each of the eight bytes (in memory order, little-endian) that ends a plain run
// of a string: a quote, a backslash or a control character. The lowest set bit marks the first
// such byte exactly; bits above it may be set for bytes that end nothing.
std::uint64_t run_end_bits(std::uint64_t w) {
  constexpr std::uint64_t k01 = 0x0101010101010101ULL;
  // Subtracting 1 from every byte sets the high bit of a zero byte, and `~v` drops bytes whose
  // high bit was set already. The borrow out of a zero byte can also mark a 0x01 above it: the
  // bytes 00 01 become FF FF and both are flagged. That is why only the lowest set bit is exact.
  const auto has_zero = [](std::uint64_t v) { return (v - k01) & ~v & kHighBits; };
  // The XOR turns each byte equal to the quote into zero, which reduces the search to has_zero;
  // the backslash works the same way.
  const std::uint64_t quote = has_zero(w ^ (k01 * '"'));
  const std::uint64_t backslash = has_zero(w ^ (k01 * '\\'));
  // A byte below 0x20 borrows and gets its high bit set: 0x1F - 0x20 gives 0xFF. `~w` keeps
  // non-ASCII bytes out, since 0xC3 - 0x20 = 0xA3 has the high bit too but ends nothing.
  const std::uint64_t control = (w - k01 * 0x20) & ~w & kHighBits;
  return quote | backslash | control;
}

// Whether a number literal whose double is out of range is too large (else too small): the
// decimal exponent of its leading digit decides.
bool literal_overflows(std::string_view literal) {
  // Only meaningful after a conversion has reported out of range, when the value is far from 1 and
  // the sign of the exponent settles the question. `1e400` has lead 0 and exponent 400, so it is
  // too large; `0.001e-400` has lead -3 and exponent -400, so it is too small.
  std::size_t i = 0;
  if (i < literal.size() && literal[i] == '-') ++i;
  std::int64_t int_digits = 0;
  bool int_nonzero = false;
  for (; i < literal.size() && is_digit(literal[i]); ++i) {
    ++int_digits;
    if (literal[i] != '0') int_nonzero = true;
  }
  // The leading digit of 123 stands for 10^2, hence the digit count minus 1. JSON allows no extra
  // leading zeros, so a nonzero integer part starts with its leading digit.
  std::int64_t lead = int_nonzero ? int_digits - 1 : 0;
  if (!int_nonzero && i < literal.size() && literal[i] == '.') {
    std::int64_t zeros = 0;
    for (++i; i < literal.size() && literal[i] == '0'; ++i) ++zeros;
    // For 0.001 two zeros are counted after the point, and the leading digit stands for 10^-3.
    lead = -(zeros + 1);
  }
  while (i < literal.size() && literal[i] != 'e' && literal[i] != 'E') ++i;
  std::int64_t exponent = 0;
  if (i < literal.size()) {
    ++i;
    bool negative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
      negative = literal[i++] == '-';
    for (; i < literal.size(); ++i) {
      // The cap is applied at every digit, so an exponent of any length cannot overflow the 64-bit
      // integer.
      exponent = std::min<std::int64_t>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent > 0;
}

// Builds nothing: the target of check_value().
struct Discard {};

}  // namespace

// Only the field chosen by `kind` is read; the other two keep their defaults.
std::string Number::found() const {
  switch (kind) {
    case Kind::kUnsigned:
      return found_unsigned(u);
    case Kind::kSigned:
      return found_signed(i);
    case Kind::kFloat:
      break;
  }
  return found_float(f);
}

// White space is taken even when nothing follows it, so an error made afterwards is placed past
// it. Calling this again without taking the byte gives the same answer.
std::optional<char> TextReader::peek_token() {
  while (index_ < text_.size() && is_ws(text_[index_])) ++index_;
  if (index_ == text_.size()) return std::nullopt;
  return text_[index_];
}

JsonError TextReader::error_at(std::size_t offset, std::string_view message) const {
  offset = std::min(offset, text_.size());
  const std::string_view head = text_.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  const std::size_t last = head.rfind('\n');
  const std::size_t column = last == std::string_view::npos ? offset : offset - last - 1;
  return JsonError{std::string(message), line, column};
}

JsonError TextReader::error(std::string_view message) const { return error_at(index_, message); }

JsonError TextReader::peek_error(std::string_view message) const {
  return error_at(std::min(text_.size(), index_ + 1), message);
}

// An error that already has a position passes unchanged, so the innermost place wins as errors
// travel outwards through nested values.
JsonError TextReader::fix(JsonError error) const {
  if (error.has_position()) return error;
  return error_at(index_, error.message);
}

// ---- Strings -------------------------------------------------------------------------------

JsonResult<std::string_view> TextReader::read_string_view(std::string& scratch) {
  // Each turn of the outer loop finds one run of plain bytes and then acts on the byte that ended
  // it: a quote finishes, a backslash decodes an escape and goes on, a control character fails.
  // The text is copied to scratch only once an escape has been met.
  ++index_;  // the opening quote
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t segment = index_;  // first byte not yet copied to scratch
  bool escaped = false;
  // Remembered rather than returned at once: a bad escape, a control character or a missing
  // closing quote later in the string is reported first, and the UTF-8 error is placed after the
  // closing quote.
  bool bad_utf8 = false;
  while (true) {
    // Non-ASCII bytes of the run, checked as UTF-8 once it is whole.
    std::uint64_t high = 0;
    std::size_t i = index_;
    while (true) {
      // Whole words only, so the load never reads past the end of the text; the last few bytes go
      // through the byte test below.
      while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        const std::uint64_t ends = run_end_bits(word);
        if (ends == 0) {
          high |= word & kHighBits;
          i += 8;
          continue;
        }
        // On a big-endian machine the lowest set bit is not the first byte in memory, so the byte
        // test below walks up to the end of the run instead.
        if constexpr (std::endian::native == std::endian::little) {
          // The bytes before the first that ends the run are plain: step over them at once.
          high |= word & ((ends & (~ends + 1)) - 1) & kHighBits;
          // If the third byte of the word is the quote, the lowest set bit is bit 23, and 23 / 8 =
          // 2 steps over the two bytes before it.
          i += static_cast<std::size_t>(std::countr_zero(ends)) / 8;
        }
        break;
      }
      if (i >= size) break;
      const auto c = static_cast<unsigned char>(data[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) high = 1;
      ++i;
    }
    index_ = i;
    if (index_ >= size) return error(kEofWhileParsingString);
    const std::string_view run(data + segment, index_ - segment);
    // A run is bounded by ASCII bytes or escapes, so a well-formed multi-byte character is never
    // split between two runs and each run can be checked by itself. Pure ASCII runs skip the
    // check.
    if (high != 0 && !text::is_valid_utf8(run)) bad_utf8 = true;
    const char c = data[index_];
    if (c == '"') {
      ++index_;
      if (bad_utf8) return error(kInvalidUnicodeCodePoint);
      // Without an escape the result points into the text and scratch is left untouched.
      if (!escaped) return run;
      scratch.append(run);
      return std::string_view(scratch);
    }
    if (c == '\\') {
      if (!escaped) {
        // Cleared at the first escape only, so later escapes add to what is already decoded. A
        // view into the same scratch from an earlier call is no longer valid from here on.
        scratch.clear();
        escaped = true;
      }
      scratch.append(run);
      ++index_;
      TRY_VOID(parse_escape(scratch));
      segment = index_;
      continue;
    }
    // Taken before the error is made, so that the column counts it.
    ++index_;  // the control character
    return error(kControlCharacter);
  }
}

JsonStatus TextReader::read_string(std::string& out) {
  // `out` doubles as the scratch buffer. Equal data pointers mean the decoded string is already
  // there; otherwise the view lies in the text and is copied. After a failure `out` may hold part
  // of the string.
  TRY(std::string_view value, read_string_view(out));
  if (value.data() != out.data()) out.assign(value);
  return {};
}

JsonStatus TextReader::parse_escape(std::string& out) {
  if (index_ >= text_.size()) return error(kEofWhileParsingString);
  // The backslash is already taken. This byte is taken before it is judged, so an unknown escape
  // is reported with it counted.
  const char c = text_[index_++];
  switch (c) {
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return error(kInvalidEscape);
  }
  TRY(std::uint16_t first, hex_escape());
  const bool keep_lone = lone_ == LoneSurrogates::kKeep;
  // Writes the plain three-byte UTF-8 pattern for a surrogate half: 0xD83D becomes ED A0 BD.
  auto append_lone = [&out](std::uint16_t half) {
    out += static_cast<char>(0xE0 | (half >> 12));
    out += static_cast<char>(0x80 | ((half >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (half & 0x3F));
  };
  // A trailing half that comes first has nothing to pair with, since a leading half before it
  // would have consumed it below.
  if (first >= 0xDC00 && first <= 0xDFFF) {
    if (!keep_lone) return error(kLoneLeadingSurrogate);
    append_lone(first);
    return {};
  }
  if (first < 0xD800 || first > 0xDBFF) {
    text::append_utf8(out, first);
    return {};
  }
  // A leading surrogate: its trailing half must follow as another \u escape.
  if (keep_lone) {
    // Looked at before it is taken: what follows a lone half is read as it stands.
    const bool escape_follows =
        text_.size() - index_ >= 6 && text_[index_] == '\\' && text_[index_ + 1] == 'u';
    // Zero means no trailing half was found; a real one is at least 0xDC00, so the two cannot be
    // confused.
    std::uint16_t second = 0;
    if (escape_follows) {
      const std::size_t at = index_;
      index_ += 2;
      auto read = hex_escape();
      if (read && *read >= 0xDC00 && *read <= 0xDFFF) {
        second = *read;
      } else {
        index_ = at;
      }
    }
    if (second == 0) {
      append_lone(first);
      return {};
    }
    // Each half carries ten bits. For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) +
                               (static_cast<char32_t>(second) - 0xDC00));
    return {};
  }
  // When lone halves are refused there is no rewinding: any byte other than the start of a second
  // escape ends the read with an error.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return error(kEofWhileParsingString);
    if (text_[index_++] != expected) return error(kUnexpectedEndOfHexEscape);
  }
  TRY(std::uint16_t second, hex_escape());
  if (second < 0xDC00 || second > 0xDFFF) return error(kLoneLeadingSurrogate);
  text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) +
                             (static_cast<char32_t>(second) - 0xDC00));
  return {};
}

JsonResult<std::uint16_t> TextReader::hex_escape() {
  // With fewer than four bytes left the end of the text is reported, whatever those bytes are, and
  // the cursor moves to the end to match.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return error(kEofWhileParsingString);
  }
  std::uint16_t value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_digit(text_[index_ + k]);
    if (digit < 0) valid = false;
    // A bad digit of -1 is masked to 15 here, which does no harm because `valid` already rules the
    // value out. All four bytes are read before failing, so the error lands after the whole group.
    value = static_cast<std::uint16_t>((value << 4) | (digit & 0xF));
  }
  index_ += 4;
  if (!valid) return error(kInvalidEscape);
  return value;
}

// ---- Literals and numbers ------------------------------------------------------------------

JsonStatus TextReader::ident(std::string_view rest) {
  // Compares the letters after the first. A wrong byte is taken before the error, and what follows
  // a complete word is not looked at: in `nullx` the `x` is left for the caller's next step to
  // refuse.
  for (char expected : rest) {
    if (index_ >= text_.size()) return error(kEofWhileParsingValue);
    if (text_[index_++] != expected) return error(kExpectedIdent);
  }
  return {};
}

JsonStatus TextReader::read_null() {
  ++index_;
  return ident("ull");
}

JsonResult<bool> TextReader::read_bool() {
  // Any first letter other than `t` is treated as the start of `false`, so the caller must have
  // peeked at `t` or `f`.
  const bool value = text_[index_++] == 't';
  TRY_VOID(ident(value ? "rue" : "alse"));
  return value;
}

JsonResult<Number> TextReader::read_number() { return scan_number(true); }

// Checks the grammar and gathers the integer value in a single pass. The first byte is read
// without a bounds check, so the caller must have peeked at it.
JsonResult<Number> TextReader::scan_number(bool convert) {
  const std::size_t start = index_;
  const std::size_t size = text_.size();
  bool positive = true;
  if (text_[index_] == '-') {
    ++index_;
    positive = false;
  }
  if (index_ >= size) return error(kEofWhileParsingValue);
  const char lead = text_[index_++];
  std::uint64_t significand = 0;
  bool is_float = false;  // a fraction, an exponent, or more than 64 bits
  if (lead == '0') {
    // A zero must stand alone before the point or exponent, so `01` fails here.
    if (index_ < size && is_digit(text_[index_])) return peek_error(kInvalidNumber);
  } else if (lead >= '1' && lead <= '9') {
    significand = static_cast<std::uint64_t>(lead - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (; index_ < size && is_digit(text_[index_]); ++index_) {
      const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      // Asks whether the next step would pass 2^64 - 1 before taking it. After 1844674407370955161
      // a digit 5 still fits exactly, while a 6 turns the literal into a float. The remaining
      // digits are still taken, for the grammar and for the conversion below.
      if (!is_float && significand > (kMax - digit) / 10) is_float = true;
      if (!is_float) significand = significand * 10 + digit;
    }
  } else {
    return error(kInvalidNumber);
  }
  if (index_ < size && text_[index_] == '.') {
    ++index_;
    const std::size_t digits = index_;
    while (index_ < size && is_digit(text_[index_])) ++index_;
    if (index_ == digits) {
      // `1.` at the end of the text is an unfinished value; `1.x` is an invalid number.
      return peek_error(index_ < size ? kInvalidNumber : kEofWhileParsingValue);
    }
    is_float = true;
  }
  if (index_ < size && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < size && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= size) return error(kEofWhileParsingValue);
    if (!is_digit(text_[index_++])) return error(kInvalidNumber);
    while (index_ < size && is_digit(text_[index_])) ++index_;
    is_float = true;
  }
  Number n;
  // skip_value() needs the syntax only, so the range check below is not reached and `1e999` can be
  // skipped.
  if (!convert) return n;
  if (!is_float) {
    if (positive) {
      n.u = significand;
      return n;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // A magnitude of 2^63 still fits, as the lowest signed value. It gets its own case because its
    // positive counterpart has no signed 64-bit form to negate.
    if (significand != 0 && significand <= kMinMagnitude) {
      n.kind = Number::Kind::kSigned;
      n.i = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(significand);
      return n;
    }
    // -0 and negative literals below the signed range are floats.
  }
  n.kind = Number::Kind::kFloat;
  const std::string_view literal = text_.substr(start, index_ - start);
  const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n.f);
  // from_chars leaves n.f unset in this case, so the result must be chosen here: `1e400` fails,
  // `1e-400` becomes 0.0 and `-1e-400` becomes -0.0.
  if (ec == std::errc::result_out_of_range) {
    if (literal_overflows(literal)) return error(kNumberOutOfRange);
    n.f = positive ? 0.0 : -0.0;
  }
  return n;
}

// ---- Containers ----------------------------------------------------------------------------

JsonStatus TextReader::enter() {
  // The counter starts at 128, so 127 nested opens succeed and the next one reaches zero. A
  // refused open restores the count and takes no bracket, so leave() must follow only a successful
  // enter().
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return peek_error(kRecursionLimitExceeded);
  }
  ++index_;
  return {};
}

JsonResult<bool> TextReader::next_element(bool& first) {
  auto peek = peek_token();
  if (!peek) return peek_error(kEofWhileParsingList);
  if (*peek == ']') return false;
  // A comma before the first element is not taken as a separator: in `[,1]` this returns true and
  // the value reader then fails on the comma.
  if (*peek == ',' && !first) {
    ++index_;
    peek = peek_token();
  } else if (first) {
    first = false;
  } else {
    return peek_error(kExpectedListCommaOrEnd);
  }
  if (!peek) return peek_error(kEofWhileParsingValue);
  // Reached only after a comma, because an immediate closing bracket has already returned false
  // above.
  if (*peek == ']') return peek_error(kTrailingComma);
  return true;
}

JsonResult<bool> TextReader::next_key(bool& first, std::string& scratch, std::string_view& key) {
  auto peek = peek_token();
  if (!peek) return peek_error(kEofWhileParsingObject);
  if (*peek == '}') return false;
  if (*peek == ',' && !first) {
    ++index_;
    peek = peek_token();
  } else if (first) {
    first = false;
  } else {
    return peek_error(kExpectedObjectCommaOrEnd);
  }
  if (!peek) return peek_error(kEofWhileParsingValue);
  if (*peek == '}') return peek_error(kTrailingComma);
  if (*peek != '"') return peek_error(kKeyMustBeAString);
  // The name may lie in scratch, so the next call with the same scratch can invalidate `key`; copy
  // it if it must last longer.
  TRY(key, read_string_view(scratch));
  return true;
}

JsonStatus TextReader::colon() {
  auto peek = peek_token();
  if (!peek) return peek_error(kEofWhileParsingObject);
  if (*peek != ':') return peek_error(kExpectedColon);
  ++index_;
  return {};
}

JsonStatus TextReader::end_array() {
  auto peek = peek_token();
  if (!peek) return peek_error(kEofWhileParsingList);
  if (*peek == ']') {
    ++index_;
    return {};
  }
  if (*peek == ',') {
    ++index_;
    // Looks past the comma and any white space to tell `[1,]` from a list with elements left over.
    auto next = peek_token();
    return peek_error(next && *next == ']' ? kTrailingComma : kTrailingCharacters);
  }
  return peek_error(kTrailingCharacters);
}

JsonStatus TextReader::end_object() {
  auto peek = peek_token();
  if (!peek) return peek_error(kEofWhileParsingObject);
  if (*peek == '}') {
    ++index_;
    return {};
  }
  // Unlike end_array(), a comma settles the message without a look at what comes after it.
  return peek_error(*peek == ',' ? kTrailingComma : kTrailingCharacters);
}

JsonStatus TextReader::finish() {
  if (peek_token()) return peek_error(kTrailingCharacters);
  return {};
}

// Scalars are read to the end first, so a syntax error inside one takes precedence over the type
// mismatch and the position falls after the value. For an array or object the position is just
// before its bracket.
JsonError TextReader::invalid_type_here(std::string_view expected) {
  auto peek = peek_token();
  if (!peek) return peek_error(kExpectedValue);
  switch (*peek) {
    case 'n': {
      auto status = read_null();
      if (!status) return std::move(status).error();
      return error(invalid_type(kFoundNull, expected));
    }
    case 't':
    case 'f': {
      auto value = read_bool();
      if (!value) return std::move(value).error();
      return error(invalid_type(found_bool(*value), expected));
    }
    case '"': {
      // Must outlive the view, which points into it when the string has escapes; found_string() is
      // called while both exist.
      std::string scratch;
      auto value = read_string_view(scratch);
      if (!value) return std::move(value).error();
      return error(invalid_type(found_string(*value), expected));
    }
    case '[':
      return error(invalid_type(kFoundSequence, expected));
    case '{':
      return error(invalid_type(kFoundMap, expected));
    default:
      break;
  }
  if (!starts_number(*peek)) return peek_error(kExpectedValue);
  auto number = read_number();
  if (!number) return std::move(number).error();
  return error(invalid_type(number->found(), expected));
}

// ---- Skipping and building -----------------------------------------------------------------

JsonStatus TextReader::skip_value() {
  // Iterative: the open brackets live in skip_stack_, the innermost one in `enclosing`.
  skip_stack_.clear();
  // In `[1,{"a":2}]`, `[` is innermost while 1 is read; at `{` it moves to the stack, and it is
  // popped again when `}` closes. The stack is cleared on entry because a skip that failed may
  // have left brackets behind.
  std::optional<char> enclosing;
  while (true) {
    auto peek = peek_token();
    if (!peek) return peek_error(kEofWhileParsingValue);
    // Set only when this turn opened a bracket, which means its first element has not been seen
    // yet.
    std::optional<char> frame;
    switch (*peek) {
      case 'n':
        TRY_VOID(read_null());
        break;
      case 't':
      case 'f':
        TRY_VOID(read_bool());
        break;
      case '"':
        TRY_VOID(read_string_view(skip_scratch_));
        break;
      case '[':
      case '{':
        if (enclosing) skip_stack_.push_back(*enclosing);
        enclosing.reset();
        ++index_;
        frame = *peek;
        break;
      default:
        if (!starts_number(*peek)) return peek_error(kExpectedValue);
        TRY_VOID(scan_number(false));
    }
    // A comma is a separator only after a value. Right after an opening bracket it is left in
    // place and fails as the start of a value or key.
    bool accept_comma = true;
    char current;
    if (frame) {
      accept_comma = false;
      current = *frame;
    } else if (enclosing) {
      current = *enclosing;
      enclosing.reset();
    } else if (!skip_stack_.empty()) {
      current = skip_stack_.back();
      skip_stack_.pop_back();
    } else {
      // A scalar with nothing open around it is the whole value.
      return {};
    }
    while (true) {
      auto next = peek_token();
      if (!next) return peek_error(current == '[' ? kEofWhileParsingList : kEofWhileParsingObject);
      if (*next == ',' && accept_comma) {
        ++index_;
        break;
      }
      if ((*next == ']' && current == '[') || (*next == '}' && current == '{')) {
        ++index_;
        // No outer bracket remains, so the one just closed belonged to the value being skipped.
        if (skip_stack_.empty()) return {};
        current = skip_stack_.back();
        skip_stack_.pop_back();
        // The container just closed was itself a value of its parent, so a comma or another
        // closing bracket may follow; the loop thus handles `]]}` without returning to the value
        // switch.
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        return peek_error(current == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
      }
      break;
    }
    // The key and colon are taken here so that the next turn always starts at a value, in objects
    // as in arrays. After a comma a closing bracket is not accepted: `{"a":1,}` fails for want of
    // a key.
    if (current == '{') {
      auto key = peek_token();
      if (!key) return peek_error(kEofWhileParsingObject);
      if (*key != '"') return peek_error(kKeyMustBeAString);
      TRY_VOID(read_string_view(skip_scratch_));
      TRY_VOID(colon());
    }
    enclosing = current;
  }
}

template <typename J>
JsonStatus TextReader::parse_any(J& out) {
  // With Discard all building is compiled out while the reading calls and their errors stay, so
  // checking and building accept the same texts.
  constexpr bool kBuild = !std::is_same_v<J, Discard>;
  auto peek = peek_token();
  if (!peek) return peek_error(kEofWhileParsingValue);
  switch (*peek) {
    case 'n': {
      TRY_VOID(read_null());
      if constexpr (kBuild) out = nullptr;
      return {};
    }
    case 't':
    case 'f': {
      TRY(bool value, read_bool());
      if constexpr (kBuild) out = value;
      return {};
    }
    case '"': {
      if constexpr (kBuild) {
        std::string value;
        TRY_VOID(read_string(value));
        out = std::move(value);
      } else {
        TRY_VOID(read_string_view(skip_scratch_));
      }
      return {};
    }
    case '[': {
      TRY_VOID(enter());
      if constexpr (kBuild) out = J::array();
      // The lambda confines early returns to itself, so leave() and end_array() run even when an
      // element fails and the depth count stays balanced.
      JsonStatus body = [&]() -> JsonStatus {
        bool first = true;
        while (true) {
          TRY(bool more, next_element(first));
          if (!more) return {};
          J element;
          TRY_VOID(parse_any(element));
          if constexpr (kBuild) out.push_back(std::move(element));
        }
      }();
      leave();
      // Runs before the body's outcome is examined and may move the cursor, which decides the
      // position fix() gives to an error without one. The body's error still wins over this one.
      JsonStatus end = end_array();
      if (!body) return fix(std::move(body).error());
      return end;
    }
    case '{': {
      TRY_VOID(enter());
      if constexpr (kBuild) out = J::object();
      JsonStatus body = [&]() -> JsonStatus {
        bool first = true;
        std::string scratch;
        std::string_view key;
        while (true) {
          TRY(bool more, next_key(first, scratch, key));
          if (!more) return {};
          // An owned copy, since `key` is only a view; it is moved into the object once the
          // member's value has been read successfully.
          std::string name(key);
          TRY_VOID(colon());
          J member;
          TRY_VOID(parse_any(member));
          if constexpr (kBuild) out[std::move(name)] = std::move(member);
        }
      }();
      leave();
      JsonStatus end = end_object();
      if (!body) return fix(std::move(body).error());
      return end;
    }
    default:
      break;
  }
  if (!starts_number(*peek)) return peek_error(kExpectedValue);
  // Converts even when nothing is built, so check_value() refuses `1e999` although skip_value()
  // lets it pass.
  TRY(Number n, read_number());
  if constexpr (kBuild) {
    // Keeps the three kinds apart in the built value: 5 is stored as unsigned, -5 as signed and
    // 5.0 as floating point.
    switch (n.kind) {
      case Number::Kind::kUnsigned:
        out = n.u;
        break;
      case Number::Kind::kSigned:
        out = n.i;
        break;
      case Number::Kind::kFloat:
        out = n.f;
        break;
    }
  }
  return {};
}

JsonStatus TextReader::read_any(nlohmann::json& out) { return parse_any(out); }
JsonStatus TextReader::read_any(nlohmann::ordered_json& out) { return parse_any(out); }
JsonStatus TextReader::check_value() {
  Discard discard;
  return parse_any(discard);
}

// ---- Whole texts ---------------------------------------------------------------------------

JsonStatus check_syntax(std::string_view text) {
  TextReader in(text);
  TRY_VOID(in.check_value());
  return in.finish();
}

namespace {

// The value is returned only if finish() also succeeds: `1 2` yields an error, not 1.
template <typename J>
JsonResult<J> parse_whole(std::string_view text) {
  TextReader in(text);
  J out;
  TRY_VOID(in.read_any(out));
  TRY_VOID(in.finish());
  return out;
}

}  // namespace

// Object members come out sorted by name, as nlohmann::json stores them; parse_ordered_value()
// keeps the order of the text.
JsonResult<nlohmann::json> parse_value(std::string_view text) {
  return parse_whole<nlohmann::json>(text);
}

JsonResult<nlohmann::ordered_json> parse_ordered_value(std::string_view text) {
  return parse_whole<nlohmann::ordered_json>(text);
}

}  // namespace zor_core::json
