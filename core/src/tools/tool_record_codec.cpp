/*
 * Declares one field table per record and routes the readers through it, so the reader forms of a
 * record cannot drift apart. Text-reader forms go through read_at, while forms that start from a
 * parsed value go through json::from_value. Lists name their list codec explicitly, and a single
 * record relies on the default one.
 */
#include "tools/tool_record_codec.h"

namespace zor_core::tools {

namespace {

using ToolDefList = json::List<json::RecordOf<ToolDef>>;
using HookList = json::List<json::RecordOf<PreUseHook>>;

// Callers with a single record leave C to its default; list callers must spell out both T and C,
// because C cannot be deduced from the arguments.
template <typename T, typename C = json::DefaultCodec<T>>
json::JsonStatus read_at(json::TextReader& in, T& out) {
  return C::read(in, out);
}

}  // namespace

// The pointer is never read: its type alone selects the overload. The table is built on the first
// call and shared afterwards, with initialization that is safe across threads.
const json::Record<ToolDef>& json_record(const ToolDef*) {
  // The order of the entries is part of the format, as records may also be read from arrays by
  // position: moving one changes what such an array means.
  static const json::Record<ToolDef> record{
      "ToolDef",
      "",
      {json::required("name", &ToolDef::name),
       json::defaulted("description", &ToolDef::description),
       json::required("skip_approval", &ToolDef::skip_approval),
       json::optional("path", &ToolDef::path), json::defaulted("args", &ToolDef::args),
       json::defaulted("pass_args", &ToolDef::pass_args), json::defaulted("env", &ToolDef::env),
       json::optional("cwd", &ToolDef::cwd)}};
  return record;
}

const json::Record<PreUseHook>& json_record(const PreUseHook*) {
  static const json::Record<PreUseHook> record{
      "PreUseHook",
      "",
      {json::required("regex", &PreUseHook::regex),
       json::required("application", &PreUseHook::application)}};
  return record;
}

// A payload without "args" is accepted and leaves the member null, while one without "name" is an
// error.
const json::Record<ToolPayload>& json_record(const ToolPayload*) {
  static const json::Record<ToolPayload> record{
      "ToolPayload",
      "",
      {json::required("name", &ToolPayload::name), json::defaulted("args", &ToolPayload::args)}};
  return record;
}

json::JsonStatus read_tool_def(json::TextReader& in, ToolDef& out) { return read_at(in, out); }
// The caller's value is given up to the parse; use the const overload when it is still needed
// afterwards.
json::JsonResult<ToolDef> read_tool_def(nlohmann::json&& value) {
  return json::from_value<ToolDef>(std::move(value));
}
json::JsonResult<ToolDef> read_tool_def(const nlohmann::json& value) {
  return json::from_value<ToolDef>(value);
}
json::JsonStatus read_tool_def_list(json::TextReader& in, std::vector<ToolDef>& out) {
  return read_at<std::vector<ToolDef>, ToolDefList>(in, out);
}
json::JsonResult<std::vector<ToolDef>> read_tool_def_list(nlohmann::json&& value) {
  return json::from_value<std::vector<ToolDef>, ToolDefList>(std::move(value));
}
json::JsonResult<std::vector<ToolDef>> read_tool_def_list(const nlohmann::json& value) {
  return json::from_value<std::vector<ToolDef>, ToolDefList>(value);
}

json::JsonStatus read_pre_use_hook(json::TextReader& in, PreUseHook& out) {
  return read_at(in, out);
}
json::JsonResult<PreUseHook> read_pre_use_hook(nlohmann::json&& value) {
  return json::from_value<PreUseHook>(std::move(value));
}
json::JsonResult<PreUseHook> read_pre_use_hook(const nlohmann::json& value) {
  return json::from_value<PreUseHook>(value);
}
json::JsonStatus read_pre_use_hook_list(json::TextReader& in, std::vector<PreUseHook>& out) {
  return read_at<std::vector<PreUseHook>, HookList>(in, out);
}
json::JsonResult<std::vector<PreUseHook>> read_pre_use_hook_list(nlohmann::json&& value) {
  return json::from_value<std::vector<PreUseHook>, HookList>(std::move(value));
}
json::JsonResult<std::vector<PreUseHook>> read_pre_use_hook_list(const nlohmann::json& value) {
  return json::from_value<std::vector<PreUseHook>, HookList>(value);
}

json::JsonResult<ToolPayload> read_tool_payload(std::string_view text) {
  return json::from_text<ToolPayload>(text);
}

}  // namespace zor_core::tools
