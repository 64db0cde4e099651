// The two text layouts records are written in. The record writer (record.h) writes the compact
// form; the pretty form is the compact text laid out again, so both come from one writer.
// Pure, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zor_core::json {

// kCompact: no white space outside strings (replies, event payloads). kPretty: two-space
// indent, LF line ends, no final line break (files, texts handed to the model).
enum class JsonForm { kCompact, kPretty };

// The pretty form of a compact JSON text (as the record writer or util/json_write.h writes it):
// a non-empty object or array opens a line per member, "key": value, empty ones stay {} and [].
// Every line after the first is indented by `depth` further units, as a member value at that
// depth is. Strings are copied byte for byte.
std::string pretty_layout(std::string_view compact, int depth = 0);

}  // namespace zor_core::json
