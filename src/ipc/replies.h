// The JSON forms of the command replies the page receives: one writer per record, each appending
// one compact JSON object to an output text, plus list and optional writers.
//
// Keys come in the order listed per record; every key is written, an absent optional value as
// null, except `model` of MessageReply, which is left out when there is none. SkillEntry is
// written through a sorted object, so its keys come out in byte order. Texts are UTF-8 with only
// the standard escapes (util/json_write.h). No writer can fail. Pure, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/mcp/mcp_records.h"
#include "infra/packages/package_command.h"
#include "infra/runtimes/runtime_detection.h"
#include "store/conversations.h"
#include "store/issues.h"
#include "store/plan.h"
#include "store/projects.h"
#include "store/stats.h"
#include "store/tasks.h"
#include "store/tool_events.h"
#include "store/usage.h"
#include "tools/registry.h"
#include "tools/tool_records.h"

namespace tarn_agent::ipc {

// Reply records whose values the command bodies assemble (the others are store rows).
struct MessageReply {
  std::string id;
  std::string author;
  std::string text;
  std::optional<std::string> model;
  bool operator==(const MessageReply&) const = default;
};

struct SkillEntry {
  std::string name;
  std::string description;
  std::string path;
  bool operator==(const SkillEntry&) const = default;
};

struct SessionStatus {
  std::string conv_id;
  std::string status;
  bool operator==(const SessionStatus&) const = default;
};

// A task as the page sees it: the texts already chosen by the task reply builder (run_at empty
// for a cron task, cron empty for a once task, cwd empty when the task has none).
struct TaskReply {
  std::string id;
  std::string title;
  std::string kind;
  std::string payload;
  std::string schedule;
  std::string run_at;
  std::string cron;
  bool enabled = true;
  std::optional<std::string> project_id;
  std::string cwd;
  std::optional<std::string> last_run_at;
  std::optional<std::string> next_run_at;
  bool operator==(const TaskReply&) const = default;
};

struct ArchiveExportResult {
  std::uint64_t moved = 0;
  std::vector<std::string> files;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  bool operator==(const ArchiveExportResult&) const = default;
};

// The follow-up conversation of a handover: the new conversation and issue, the old project
// (absent outside projects) and the trimmed summary.
struct HandoverSummary {
  std::string conv_id;
  std::string issue_id;
  std::string issue_title;
  std::optional<std::string> project_id;
  std::string summary;
  bool operator==(const HandoverSummary&) const = default;
};

// `avg_rounds`: the shortest text that reads back to the same double, always with a fraction or
// an exponent ("2.5", "3.0"); null when not finite.
std::string avg_rounds_text(double value);

void write_reply(std::string& out, const zor_core::store::RoundStat& value);
void write_reply(std::string& out, const zor_core::store::RoundStats& value);
void write_reply(std::string& out, const zor_core::store::ToolStat& value);
void write_reply(std::string& out, const zor_core::tools::BuiltinToolInfo& value);
void write_reply(std::string& out, const zor_core::store::UsageState& value);
// ConversationReply: the row without created_at.
void write_reply(std::string& out, const zor_core::store::Conversation& value);
void write_reply(std::string& out, const MessageReply& value);
// A MessageReply from borrowed texts, written alike.
void write_message_reply(std::string& out, std::string_view id, std::string_view author,
                         std::string_view text, std::optional<std::string_view> model);
// ToolTraceReply: the trace without its failure flag.
void write_reply(std::string& out, const zor_core::store::ToolTrace& value);
// ChildTraceReply: id, name, args, failed, created_at of a child call.
void write_reply(std::string& out, const zor_core::store::ToolHistoryEntry& value);
void write_reply(std::string& out, const zor_core::store::PlanState& value);
// IssueReply: id, title, summary.
void write_reply(std::string& out, const zor_core::store::Issue& value);
void write_reply(std::string& out, const zor_core::store::Project& value);
void write_reply(std::string& out, const SkillEntry& value);
void write_reply(std::string& out, const SessionStatus& value);
void write_reply(std::string& out, const TaskReply& value);
// TaskRunReply: the run without its task id.
void write_reply(std::string& out, const zor_core::store::TaskRun& value);
void write_reply(std::string& out, const ArchiveExportResult& value);
void write_reply(std::string& out, const HandoverSummary& value);
void write_reply(std::string& out, const infra::mcp::McpServerStatus& value);
void write_reply(std::string& out, const infra::runtimes::DetectedRuntime& value);
// manager, kind, name, version, executables.
void write_reply(std::string& out, const infra::packages::InstalledPackage& value);
// The settings codec's form of a tool-list entry.
void write_reply(std::string& out, const zor_core::tools::ToolDef& value);

// `[`, the records separated by `,`, `]`.
template <typename T>
void write_reply(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    write_reply(out, values[i]);
  }
  out += ']';
}

// `null` or the record.
template <typename T>
void write_reply(std::string& out, const std::optional<T>& value) {
  if (value) {
    write_reply(out, *value);
  } else {
    out += "null";
  }
}

// The reply text of one value.
template <typename T>
std::string reply_text(const T& value) {
  std::string out;
  write_reply(out, value);
  return out;
}

}  // namespace tarn_agent::ipc
