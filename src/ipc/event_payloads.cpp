#include "ipc/event_payloads.h"

#include <utility>

#include "infra/settings/settings_codec.h"
#include "util/json_write.h"

namespace tarn_agent::ipc {
namespace {

using nlohmann::ordered_json;

ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json optional_count(const std::optional<std::uint32_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

void append(std::string& out, const ordered_json& value) {
  out += zor_core::json::write_compact(value);
}

}  // namespace

ordered_json usage_state_value(const zor_core::store::UsageState& usage) {
  ordered_json out = ordered_json::object();
  out["prompt_tokens"] = optional_count(usage.prompt_tokens);
  out["completion_tokens"] = optional_count(usage.completion_tokens);
  out["total_tokens"] = optional_count(usage.total_tokens);
  out["cached_tokens"] = optional_count(usage.cached_tokens);
  out["baseline_prompt_tokens"] = optional_count(usage.baseline_prompt_tokens);
  return out;
}

void write_payload(std::string& out, const ChatTokenPayload& payload) {
  ordered_json value = ordered_json::object();
  value["conv_id"] = payload.conv_id;
  value["delta"] = payload.delta;
  append(out, value);
}

void write_payload(std::string& out, const ChatToolPayload& payload) {
  ordered_json value = ordered_json::object();
  value["conv_id"] = payload.conv_id;
  value["id"] = payload.id;
  value["name"] = payload.name;
  value["args"] = payload.args;
  value["phase"] = payload.phase;
  append(out, value);
}

void write_payload(std::string& out, const ToolOutputPayload& payload) {
  ordered_json value = ordered_json::object();
  value["conv_id"] = payload.conv_id;
  value["id"] = payload.id;
  value["chunk"] = payload.chunk;
  append(out, value);
}

void write_payload(std::string& out, const ChatDonePayload& payload) {
  ordered_json value = ordered_json::object();
  value["conv_id"] = payload.conv_id;
  value["usage"] = payload.usage ? usage_state_value(*payload.usage) : ordered_json(nullptr);
  value["model"] = payload.model;
  append(out, value);
}

void write_payload(std::string& out, const zor_core::store::UsageState& usage) {
  append(out, usage_state_value(usage));
}

void write_payload(std::string& out, const ChatErrorPayload& payload) {
  ordered_json value = ordered_json::object();
  value["conv_id"] = payload.conv_id;
  value["message"] = payload.message;
  append(out, value);
}

void write_payload(std::string& out, const ToolApprovalPayload& payload) {
  ordered_json value = ordered_json::object();
  value["conv_id"] = payload.conv_id;
  value["call_id"] = payload.call_id;
  value["name"] = payload.name;
  value["args"] = payload.args;
  append(out, value);
}

void write_payload(std::string& out, const SessionAcceptedPayload& payload) {
  ordered_json value = ordered_json::object();
  value["conv_id"] = payload.conv_id;
  append(out, value);
}

void write_payload(std::string& out, const SessionCwdPayload& payload) {
  ordered_json value = ordered_json::object();
  value["conv_id"] = payload.conv_id;
  value["cwd"] = optional_text(payload.cwd);
  append(out, value);
}

void write_payload(std::string& out, const LogLinePayload& payload) {
  ordered_json value = ordered_json::object();
  value["line"] = payload.line;
  append(out, value);
}

nlohmann::json plan_payload(std::string_view conv_id, std::string_view goal,
                            const std::vector<std::string>& steps) {
  nlohmann::json value = nlohmann::json::object();
  value["conv_id"] = conv_id;
  value["goal"] = goal;
  value["steps"] = nlohmann::json::array();
  for (const auto& step : steps) value["steps"].push_back(step);
  return value;
}

nlohmann::json step_checked_payload(std::string_view conv_id, std::uint64_t index) {
  nlohmann::json value = nlohmann::json::object();
  value["conv_id"] = conv_id;
  value["index"] = index;
  return value;
}

nlohmann::json issue_payload(std::string_view conv_id, std::string_view id,
                             std::string_view title) {
  nlohmann::json value = nlohmann::json::object();
  value["conv_id"] = conv_id;
  value["id"] = id;
  value["title"] = title;
  return value;
}

nlohmann::json summary_payload(std::string_view conv_id, std::string_view issue_id,
                               std::string_view summary) {
  nlohmann::json value = nlohmann::json::object();
  value["conv_id"] = conv_id;
  value["issue_id"] = issue_id;
  value["summary"] = summary;
  return value;
}

nlohmann::json handover_payload(std::string_view conv_id, std::string_view from_conv_id,
                                std::string_view issue_id, std::string_view issue_title,
                                const std::optional<std::string>& project_id) {
  nlohmann::json value = nlohmann::json::object();
  value["conv_id"] = conv_id;
  value["from_conv_id"] = from_conv_id;
  value["issue_id"] = issue_id;
  value["issue_title"] = issue_title;
  value["project_id"] = project_id ? nlohmann::json(*project_id) : nlohmann::json(nullptr);
  return value;
}

std::string settings_updated_payload(const infra::settings::Settings& settings) {
  return infra::settings::write_settings_json(settings, zor_core::json::JsonForm::kCompact);
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

zor_core::Result<void, std::string> emit_event(AppHandle& app, std::string_view name,
                                               std::string payload_json) {
  if (!is_valid_event_name(name)) return "invalid event name: " + std::string(name);
  app.emit_json(name, std::move(payload_json));
  return {};
}

zor_core::Result<void, std::string> emit_object(AppHandle& app, std::string_view name,
                                                const nlohmann::json& payload) {
  return emit_event(app, name, zor_core::json::write_compact(payload));
}

}  // namespace tarn_agent::ipc
