#include "util/json_write.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace zor_core::json {
namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

template <typename Json>
std::string dump(const Json& value, int indent) {
  // ensure_ascii off: everything but the quote, the backslash and controls stays raw UTF-8.
  return value.dump(indent, ' ', false, kReplace);
}

}  // namespace

std::string write_compact(const nlohmann::ordered_json& value) { return dump(value, -1); }
std::string write_compact(const nlohmann::json& value) { return dump(value, -1); }
std::string write_pretty(const nlohmann::ordered_json& value) { return dump(value, 2); }
std::string write_pretty(const nlohmann::json& value) { return dump(value, 2); }

double f32_value(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  // fmt writes a float in its own shortest round-trip form; read back as a double, that text
  // is what the writer then prints. from_chars, unlike strtod, ignores the locale.
  const std::string shortest = fmt::format("{}", value);
  double out = 0;
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), out);
  return out;
}

}  // namespace zor_core::json
