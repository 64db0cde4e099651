#include "ipc/replies.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "tools/tool_record_codec.h"
#include "util/json_write.h"

namespace tarn_agent::ipc {
namespace store = zor_core::store;
using Ordered = nlohmann::ordered_json;

namespace {

template <typename T>
Ordered optional_value(const std::optional<T>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}

void append(std::string& out, const Ordered& value) { out += zor_core::json::write_compact(value); }

}  // namespace

std::string avg_rounds_text(double value) {
  if (!std::isfinite(value)) return "null";
  // fmt gives the shortest round-trip digits; a whole number comes without a fraction.
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

void write_reply(std::string& out, const store::RoundStat& value) {
  Ordered o;
  o["id"] = value.id;
  o["rounds_used"] = value.rounds_used;
  o["max_rounds"] = value.max_rounds;
  o["created_at"] = value.created_at;
  append(out, o);
}

void write_reply(std::string& out, const store::RoundStats& value) {
  // Written by hand around avg_rounds, whose form the JSON library does not promise.
  out += fmt::format(R"({{"response_count":{},"total_rounds":{},"avg_rounds":{},)",
                     value.response_count, value.total_rounds, avg_rounds_text(value.avg_rounds));
  out += fmt::format(R"("max_rounds_used":{},"min_rounds_used":{},"recent":)",
                     value.max_rounds_used, value.min_rounds_used);
  write_reply(out, value.recent);
  out += '}';
}

void write_reply(std::string& out, const store::ToolStat& value) {
  Ordered o;
  o["tool_name"] = value.tool_name;
  o["call_count"] = value.call_count;
  o["failure_count"] = value.failure_count;
  o["last_error"] = optional_value(value.last_error);
  o["first_used_at"] = value.first_used_at;
  o["last_used_at"] = value.last_used_at;
  append(out, o);
}

void write_reply(std::string& out, const zor_core::tools::BuiltinToolInfo& value) {
  Ordered o;
  o["name"] = value.name;
  o["description"] = value.description;
  o["default_skip_approval"] = value.default_skip_approval;
  append(out, o);
}

void write_reply(std::string& out, const store::UsageState& value) {
  Ordered o;
  o["prompt_tokens"] = optional_value(value.prompt_tokens);
  o["completion_tokens"] = optional_value(value.completion_tokens);
  o["total_tokens"] = optional_value(value.total_tokens);
  o["cached_tokens"] = optional_value(value.cached_tokens);
  o["baseline_prompt_tokens"] = optional_value(value.baseline_prompt_tokens);
  append(out, o);
}

void write_reply(std::string& out, const store::Conversation& value) {
  Ordered o;
  o["id"] = value.id;
  o["title"] = optional_value(value.title);
  o["project_id"] = optional_value(value.project_id);
  o["forked_from"] = optional_value(value.forked_from);
  o["archived_at"] = optional_value(value.archived_at);
  o["updated_at"] = value.updated_at;
  append(out, o);
}

void write_reply(std::string& out, const MessageReply& value) {
  write_message_reply(out, value.id, value.author, value.text, value.model);
}

void write_message_reply(std::string& out, std::string_view id, std::string_view author,
                         std::string_view text, std::optional<std::string_view> model) {
  // Written by hand: chat histories are the largest replies, and this skips building a tree.
  out += R"({"id":)";
  zor_core::json::append_string(out, id);
  out += R"(,"author":)";
  zor_core::json::append_string(out, author);
  out += R"(,"text":)";
  zor_core::json::append_string(out, text);
  if (model) {
    out += R"(,"model":)";
    zor_core::json::append_string(out, *model);
  }
  out += '}';
}

void write_reply(std::string& out, const store::ToolTrace& value) {
  Ordered o;
  o["name"] = value.name;
  o["args"] = value.args;
  o["output"] = value.output;
  o["created_at"] = value.created_at;
  o["parent_id"] = optional_value(value.parent_id);
  append(out, o);
}

void write_reply(std::string& out, const store::ToolHistoryEntry& value) {
  Ordered o;
  o["id"] = value.id;
  o["name"] = value.name;
  o["args"] = value.args;
  o["failed"] = value.failed;
  o["created_at"] = value.created_at;
  append(out, o);
}

void write_reply(std::string& out, const store::PlanState& value) {
  Ordered o;
  o["goal"] = value.goal;
  o["steps"] = value.steps;
  o["done"] = value.done;
  append(out, o);
}

void write_reply(std::string& out, const store::Issue& value) {
  Ordered o;
  o["id"] = value.id;
  o["title"] = value.title;
  o["summary"] = value.summary;
  append(out, o);
}

void write_reply(std::string& out, const store::Project& value) {
  Ordered o;
  o["id"] = value.id;
  o["name"] = value.name;
  o["root_path"] = value.root_path;
  o["created_at"] = value.created_at;
  o["updated_at"] = value.updated_at;
  append(out, o);
}

void write_reply(std::string& out, const SkillEntry& value) {
  nlohmann::json o;  // sorted keys
  o["name"] = value.name;
  o["description"] = value.description;
  o["path"] = value.path;
  out += zor_core::json::write_compact(o);
}

void write_reply(std::string& out, const SessionStatus& value) {
  Ordered o;
  o["conv_id"] = value.conv_id;
  o["status"] = value.status;
  append(out, o);
}

void write_reply(std::string& out, const TaskReply& value) {
  Ordered o;
  o["id"] = value.id;
  o["title"] = value.title;
  o["kind"] = value.kind;
  o["payload"] = value.payload;
  o["schedule"] = value.schedule;
  o["run_at"] = value.run_at;
  o["cron"] = value.cron;
  o["enabled"] = value.enabled;
  o["project_id"] = optional_value(value.project_id);
  o["cwd"] = value.cwd;
  o["last_run_at"] = optional_value(value.last_run_at);
  o["next_run_at"] = optional_value(value.next_run_at);
  append(out, o);
}

void write_reply(std::string& out, const store::TaskRun& value) {
  Ordered o;
  o["id"] = value.id;
  o["started_at"] = value.started_at;
  o["finished_at"] = optional_value(value.finished_at);
  o["status"] = value.status;
  o["conversation_id"] = optional_value(value.conversation_id);
  o["output"] = optional_value(value.output);
  append(out, o);
}

void write_reply(std::string& out, const ArchiveExportResult& value) {
  Ordered o;
  o["moved"] = value.moved;
  o["files"] = value.files;
  o["bytes_before"] = value.bytes_before;
  o["bytes_after"] = value.bytes_after;
  append(out, o);
}

void write_reply(std::string& out, const HandoverSummary& value) {
  Ordered o;
  o["conv_id"] = value.conv_id;
  o["issue_id"] = value.issue_id;
  o["issue_title"] = value.issue_title;
  o["project_id"] = optional_value(value.project_id);
  o["summary"] = value.summary;
  append(out, o);
}

void write_reply(std::string& out, const infra::mcp::McpServerStatus& value) {
  Ordered o;
  o["id"] = value.id;
  o["state"] = infra::mcp::mcp_server_state_text(value.state);
  o["server_name"] = optional_value(value.server_name);
  o["server_version"] = optional_value(value.server_version);
  o["tool_count"] = value.tool_count;
  o["error"] = optional_value(value.error);
  append(out, o);
}

void write_reply(std::string& out, const infra::runtimes::DetectedRuntime& value) {
  Ordered o;
  o["name"] = value.name;
  o["path"] = optional_value(value.path);
  o["version"] = optional_value(value.version);
  o["source"] = optional_value(value.source);
  o["managed_path"] = optional_value(value.managed_path);
  o["detected_path"] = optional_value(value.detected_path);
  append(out, o);
}

void write_reply(std::string& out, const infra::packages::InstalledPackage& value) {
  Ordered o;
  o["manager"] = std::string(infra::packages::package_name_text(value.manager));
  o["kind"] = std::string(infra::packages::package_kind_text(value.kind));
  o["name"] = value.name;
  o["version"] = optional_value(value.version);
  o["executables"] = value.executables;
  append(out, o);
}

void write_reply(std::string& out, const zor_core::tools::ToolDef& value) {
  append(out, zor_core::tools::tool_def_value(value));
}

}  // namespace tarn_agent::ipc
