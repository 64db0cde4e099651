/*
 * Holds the parts of typed JSON reading and writing that need no template parameter: number texts,
 * number classification, and the string and boolean codecs. Each codec reads either from text,
 * peeking at the next token first, or from a parsed value, checking its type; ValueIn decides
 * whether content is moved out or copied.
 */
#include "util/json/record.h"

#include <fmt/format.h>

#include <charconv>

namespace zor_core::json {

// Follows element through lists and maps, so a list of maps of records gives true at the third
// step. It stops at a record's tag without calling its table function, so tables that refer to
// each other cannot make it loop.
bool involves_nested(const Kind& kind) {
  for (const Kind* k = &kind; k != nullptr; k = k->element) {
    if (k->tag == KindTag::kRecord || k->tag == KindTag::kEnum) return true;
  }
  return false;
}

std::string ValueIn::take_string() const {
  // Consuming moves the text out of the caller's JSON value; borrowing copies it, so a value
  // passed in as const is left unchanged.
  if (consume_) return std::move(value_->get_ref<std::string&>());
  return value_->get_ref<const std::string&>();
}

nlohmann::json ValueIn::take() const {
  if (consume_) return std::move(*value_);
  return *value_;
}

namespace detail {

void append_unsigned(std::string& out, std::uint64_t value) {
  // The largest value has 20 digits, so 24 bytes suffice and the error code need not be checked.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void append_signed(std::string& out, std::int64_t value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // fmt gives the shortest round-trip digits; a whole number comes without a fraction.
  const std::size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", value);
  // The search begins at start because out may already hold earlier text with a dot or an e in it.
  // 3.0 is formatted as 3 and gets its ".0" here; 1e+21 is left alone.
  if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

std::string_view expected_name(KindTag tag) {
  switch (tag) {
    case KindTag::kUnsigned:
      return kExpectUsize;
    case KindTag::kU8:
      return kExpectU8;
    case KindTag::kU32:
      return kExpectU32;
    case KindTag::kU64:
      return kExpectU64;
    case KindTag::kI32:
      return kExpectI32;
    case KindTag::kI64:
      return kExpectI64;
    case KindTag::kF32:
      return kExpectF32;
    case KindTag::kF64:
      return kExpectF64;
    case KindTag::kText:
      return kExpectString;
    case KindTag::kBool:
      return kExpectBool;
    case KindTag::kList:
      return kExpectSequence;
    case KindTag::kMap:
      return kExpectMap;
    case KindTag::kRecord:
    case KindTag::kEnum:
    case KindTag::kAny:
      break;
  }
  // Records, enumerations and kAny have no fixed name here, so the result is empty.
  return {};
}

JsonResult<Number> value_number(const nlohmann::json& value, std::string_view expected) {
  Number n;
  // is_number_integer is also true for unsigned values, so this test must come first; otherwise a
  // value above the int64 maximum would be read as signed.
  if (value.is_number_unsigned()) {
    n.u = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i >= 0) {
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.kind = Number::Kind::kSigned;
      n.i = i;
    }
  } else if (value.is_number_float()) {
    n.kind = Number::Kind::kFloat;
    n.f = value.get<double>();
  } else {
    return data_error(invalid_type(found_value(value), expected));
  }
  return n;
}

}  // namespace detail

const Kind& Text::kind() {
  static const Kind k{KindTag::kText};
  return k;
}

JsonStatus Text::read(TextReader& in, Value& out) {
  auto peek = in.peek_token();
  if (!peek) return in.peek_error(kEofWhileParsingValue);
  if (*peek != '"') return in.invalid_type_here(kExpectString);
  return in.read_string(out);
}

void Text::write(std::string& out, const Value& v) { append_string(out, v); }

JsonStatus Text::read(ValueIn in, Value& out) {
  if (!in.get().is_string()) return data_error(invalid_type(found_value(in.get()), kExpectString));
  out = in.take_string();
  return {};
}

const Kind& Bool::kind() {
  static const Kind k{KindTag::kBool};
  return k;
}

JsonStatus Bool::read(TextReader& in, Value& out) {
  auto peek = in.peek_token();
  if (!peek) return in.peek_error(kEofWhileParsingValue);
  // The first letter settles the type; read_bool then reads the word itself and can still fail.
  if (*peek != 't' && *peek != 'f') return in.invalid_type_here(kExpectBool);
  TRY(out, in.read_bool());
  return {};
}

JsonStatus Bool::read(ValueIn in, Value& out) {
  if (!in.get().is_boolean()) return data_error(invalid_type(found_value(in.get()), kExpectBool));
  out = in.get().get<bool>();
  return {};
}

}  // namespace zor_core::json
