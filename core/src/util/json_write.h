// The JSON writing conventions every module shares. Values are nlohmann::ordered_json (records,
// keys in insertion order) or nlohmann::json (objects with bytewise-sorted keys). Output:
// minimal escaping with raw UTF-8, invalid UTF-8 replaced by U+FFFD (never throws), floats in
// their shortest round-trip form. Pure, thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zor_core::json {

std::string write_compact(const nlohmann::ordered_json& value);
std::string write_compact(const nlohmann::json& value);
// Two-space indent, LF line ends, no final newline.
std::string write_pretty(const nlohmann::ordered_json& value);
std::string write_pretty(const nlohmann::json& value);

// Appends the text as one JSON string, quoted, byte for byte as write_compact writes it; for
// writers that build a record's text straight from borrowed columns.
void append_string(std::string& out, std::string_view text);

// A single-precision number as the double whose shortest form equals the float's, so an f32
// 0.7 is written "0.7", never 0.699999988079071.
double f32_value(float value);

}  // namespace zor_core::json
