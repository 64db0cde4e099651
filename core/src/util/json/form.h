// The two text layouts records are written in, and the writing of one value in either at a
// nesting depth, so a record writer can place its object inside an enclosing pretty document.
// Pure, thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace zor_core::json {

// kCompact: no white space outside strings (replies, event payloads). kPretty: two-space
// indent, LF line ends, no final line break (files, texts handed to the model).
enum class JsonForm { kCompact, kPretty };

// The value in that form (util/json_write.h's escaping). In the pretty form every line after
// the first is indented by `depth` further units, as a member value at that depth is.
std::string write_in_form(const nlohmann::ordered_json& value, JsonForm form, int depth = 0);

}  // namespace zor_core::json
