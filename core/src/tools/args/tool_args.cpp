/*
 * Composes the error text the model gets for unreadable arguments and reads whole numbers
 * leniently. Both LenientUnsigned readers end in lenient_from, one after reading a value from the
 * text and the other with a value already parsed, so they accept the same inputs and fail alike.
 */
#include "tools/args/tool_args.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

#include "util/json_write.h"

namespace zor_core::tools::args {

// The reader's own names, for the codec below.
using namespace zor_core::json;

std::string rewrite_integer_names(std::string text) {
  static constexpr std::array<std::string_view, 5> kNames = {kExpectUsize, kExpectU32, kExpectU64,
                                                             kExpectI32, kExpectI64};
  constexpr std::string_view kReplacement = "expected integer";
  for (std::string_view name : kNames) {
    const std::string pattern = "expected " + std::string(name);
    std::string out;
    std::size_t from = 0;
    // The search resumes behind each match, so replaced text is never scanned again and the loop
    // always advances.
    for (std::size_t at = text.find(pattern); at != std::string::npos;
         at = text.find(pattern, from)) {
      out.append(text, from, at - from);
      out += kReplacement;
      from = at + pattern.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::string tool_args_text(const JsonError& error, std::string_view argument_text) {
  // Only the error is rewritten; the argument text is appended untouched, even if it contains one
  // of the integer names.
  return fmt::format("{} (in {})", rewrite_integer_names(error.display()), argument_text);
}

namespace {

constexpr std::string_view kExpectedIntegerGot = "expected integer, got ";

std::optional<std::uint64_t> unsigned_from_string(std::string_view s) {
  // std::from_chars accepts no leading plus, so one is dropped here. "+7" gives 7, while "+" and
  // "++7" are refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Catches overflow: 18446744073709551615 passes, one more does not.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

JsonStatus lenient_from(const nlohmann::json& value, std::uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return {};
  }
  // Takes integers stored as signed but not negative; -1 falls through to the error at the end.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value.get<std::int64_t>());
    return {};
  }
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (auto parsed = unsigned_from_string(s)) {
      out = *parsed;
      return {};
    }
    return data_error(fmt::format("{}\"{}\"", kExpectedIntegerGot, s));
  }
  return data_error(fmt::format("{}{}", kExpectedIntegerGot, write_compact(value)));
}

}  // namespace

JsonStatus LenientUnsigned::read(TextReader& in, Value& out) {
  nlohmann::json value;
  // Reads any kind of value first, so that a wrong one can be quoted in the error.
  TRY_VOID(in.read_any(value));
  return lenient_from(value, out);
}

JsonStatus LenientUnsigned::read(ValueIn in, Value& out) { return lenient_from(in.get(), out); }

}  // namespace zor_core::tools::args
