/*
 * Builds the message texts for failed JSON reads as plain strings and wraps a text in an error
 * without a position. The found_ functions turn a value into a phrase, found_value choosing among
 * them by the value's type, and that phrase goes into invalid_type or invalid_value beside the
 * expected one. Floating-point numbers pass through float_text, which lays out their digits by
 * hand.
 */
#include "util/json/error.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/text.h"

namespace zor_core::json {

std::string JsonError::display() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string found_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string found_float(double value) {
  return fmt::format("floating point `{}`", float_text(value));
}

std::string found_string(std::string_view value) { return "string " + text::debug_quoted(value); }

// Null, objects and arrays are named by type alone, so their contents stay out of the message;
// scalars show their value. Binary and discarded values share the array's word.
std::string found_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return std::string(kFoundNull);
    case nlohmann::json::value_t::boolean:
      return found_bool(value.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return found_unsigned(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: {
      const auto i = value.get<std::int64_t>();
      // nlohmann can hold a non-negative number as signed; it takes the unsigned path here, so 5
      // is worded the same however it was stored.
      return i < 0 ? found_signed(i) : found_unsigned(static_cast<std::uint64_t>(i));
    }
    case nlohmann::json::value_t::number_float:
      return found_float(value.get<double>());
    case nlohmann::json::value_t::string:
      return found_string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::object:
      return std::string(kFoundMap);
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  return std::string(kFoundSequence);
}

// NaN and the infinities are answered first because they have no digits to lay out. The sign is
// split off before the digits are collected, so -0.0 keeps it.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits, then laid out without exponent.
  char buf[64];
  // Scientific form gives one digit before the point and an exponent after an e, which the parsing
  // below relies on.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0.0";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a minus sign but rejects a plus, so e+03 must lose its plus or the exponent
  // would stay 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // digits d1 d2 ... dn stand for d1.d2...dn * 10^exponent.
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  // 0.025 arrives as 2.5e-02: digits 25, point -1, so one zero goes between "0." and the digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    // 1500 arrives as 1.5e+03: digits 15, point 4, count 2, so two zeros are added and the result
    // is 1500.0.
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    // 2.5 has point 1 and count 2, so the split falls after the first digit.
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

// The wording depends on how many variants there are: none, one, two or more. Names appear in the
// order given.
std::string unknown_variant(std::string_view name, const std::vector<std::string>& variants) {
  std::string expected;
  if (variants.empty()) {
    return fmt::format("unknown variant `{}`, there are no variants", name);
  } else if (variants.size() == 1) {
    expected = fmt::format("`{}`", variants[0]);
  } else if (variants.size() == 2) {
    expected = fmt::format("`{}` or `{}`", variants[0], variants[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", variants[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

std::string struct_with_elements(std::string_view record_name, std::size_t field_count) {
  return fmt::format("struct {} with {} {}", record_name, field_count,
                     field_count == 1 ? "element" : "elements");
}

JsonError data_error(std::string message) { return JsonError{std::move(message), 0, 0}; }

}  // namespace zor_core::json
