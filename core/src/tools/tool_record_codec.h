// The JSON form of the tool-list entry (ToolDef), the pre-use hook (PreUseHook) and the tool
// call of a scheduled task of kind tool (ToolPayload), each declared once as a record table.
//
// Reading (util/json/record.h rules): an object by keys, matched exactly, unknown keys skipped
// whatever they hold, or an array of the fields in declaration order.
//   ToolDef:     name (required), description (""), skip_approval (required), path (optional),
//                args ([]), pass_args (false), env ({}), cwd (optional)
//   PreUseHook:  regex, application (both required)
//   ToolPayload: name (required), args (any JSON value, null when missing)
// Each reader has three forms: from a text reader positioned at the value (errors carry the
// position), from a value it consumes, and from a value it only borrows. A list reader takes a
// JSON array ("invalid type: {found}, expected a sequence") and fails with its first bad element.
//
// Writing: the tables' writer (json::to_text): every key in declaration order, an absent
// optional as null, empty lists and maps as [] and {}.
// Pure, thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_records.h"
#include "util/json/record.h"

namespace zor_core::tools {

// The tool call a scheduled task of kind tool makes.
struct ToolPayload {
  std::string name;
  nlohmann::json args;  // null when the payload names none
  friend bool operator==(const ToolPayload&, const ToolPayload&) = default;
};

const json::Record<ToolDef>& json_record(const ToolDef*);
const json::Record<PreUseHook>& json_record(const PreUseHook*);
const json::Record<ToolPayload>& json_record(const ToolPayload*);

json::JsonStatus read_tool_def(json::TextReader& in, ToolDef& out);
json::JsonResult<ToolDef> read_tool_def(nlohmann::json&& value);
json::JsonResult<ToolDef> read_tool_def(const nlohmann::json& value);
json::JsonStatus read_tool_def_list(json::TextReader& in, std::vector<ToolDef>& out);
json::JsonResult<std::vector<ToolDef>> read_tool_def_list(nlohmann::json&& value);
json::JsonResult<std::vector<ToolDef>> read_tool_def_list(const nlohmann::json& value);

json::JsonStatus read_pre_use_hook(json::TextReader& in, PreUseHook& out);
json::JsonResult<PreUseHook> read_pre_use_hook(nlohmann::json&& value);
json::JsonResult<PreUseHook> read_pre_use_hook(const nlohmann::json& value);
json::JsonStatus read_pre_use_hook_list(json::TextReader& in, std::vector<PreUseHook>& out);
json::JsonResult<std::vector<PreUseHook>> read_pre_use_hook_list(nlohmann::json&& value);
json::JsonResult<std::vector<PreUseHook>> read_pre_use_hook_list(const nlohmann::json& value);

// The whole payload text: one value and white space only ("trailing characters"). `args` is
// built with the reader's nesting limit ("recursion limit exceeded").
json::JsonResult<ToolPayload> read_tool_payload(std::string_view text);

}  // namespace zor_core::tools
