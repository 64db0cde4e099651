// The JSON forms of the command replies the page receives: one record table per reply record
// (util/json/record.h), written by the tables' one writer. The tool-list entry (ToolDef) is the
// settings codec's own table (tools/tool_record_codec.h).
//
// Keys come in the order of the table's fields; every key is written, an absent optional value
// as null, except `model` of MessageReply, which is left out when there is none. SkillEntry's
// keys come in byte order. Texts are UTF-8 with only the standard escapes (util/json_write.h).
// No writer can fail. Pure, thread-safe.
//
// The tables are defined by domain, one file each so that they compile in parallel (each file
// pays for json.hpp again, so there are only three): replies_chat.cpp (messages,
// conversations, traces, plans, issues, projects, usage), replies_settings.cpp (data folders,
// settings scopes, AGENTS.md, MCP, runtimes, packages, built-in tools, skills),
// replies_tasks.cpp (tasks, statistics, the archive export).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/mcp/mcp_records.h"
#include "infra/packages/package_command.h"
#include "infra/runtimes/runtime_detection.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/settings_codec.h"
#include "store/conversations.h"
#include "store/issues.h"
#include "store/plan.h"
#include "store/projects.h"
#include "store/stats.h"
#include "store/tasks.h"
#include "store/tool_events.h"
#include "store/usage.h"
#include "tools/registry.h"
#include "tools/tool_record_codec.h"
#include "tools/tool_records.h"
#include "util/json/record.h"

namespace tarn_agent::ipc {

// Reply records whose values the command bodies assemble (the others are store rows).
// status: how a "tool" row's call ended, "done", "refused" (the user did not approve it) or
// "failed"; left out for other rows and for a call that never ended.
struct MessageReply {
  std::string id;
  std::string author;
  std::string text;
  std::optional<std::string> model;
  std::optional<std::string> status;
  bool operator==(const MessageReply&) const = default;
};

struct SkillEntry {
  std::string name;
  std::string description;
  std::string path;
  bool operator==(const SkillEntry&) const = default;
};

// The skills of one folder and the folder itself.
struct SkillsReply {
  std::vector<SkillEntry> skills;
  std::string skills_dir;
  bool operator==(const SkillsReply&) const = default;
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

// Where the data lives, and what the settings load left behind.
struct DataFolders {
  std::string data_dir;
  std::string vault;
  bool working_folder_vault = false;
  std::vector<std::string> held_back;
  std::optional<std::string> settings_unreadable;
  // What the window shows of a working-folder vault's files; trust_vault_settings takes it back.
  std::optional<std::string> settings_fingerprint;
  // The `.env` of start-up: its path as found (and what it links to, when it is a link), the
  // names it sets (never the values), the print trust_dotenv takes back, and whether the
  // programs the agent runs get its values.
  std::optional<std::string> dotenv_file;
  std::optional<std::string> dotenv_link_target;
  std::vector<std::string> dotenv_names;
  std::optional<std::string> dotenv_fingerprint;
  bool dotenv_trusted = false;
  bool operator==(const DataFolders&) const = default;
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

// The rounds average as the reply writes it (the writer's floating-point rule): the shortest
// text that reads back to the same double, always with a fraction or an exponent ("2.5",
// "3.0"); null when not finite.
std::string avg_rounds_text(double value);

const zor_core::json::Record<MessageReply>& json_record(const MessageReply*);
const zor_core::json::Record<SkillEntry>& json_record(const SkillEntry*);
const zor_core::json::Record<SkillsReply>& json_record(const SkillsReply*);
const zor_core::json::Record<SessionStatus>& json_record(const SessionStatus*);
const zor_core::json::Record<TaskReply>& json_record(const TaskReply*);
const zor_core::json::Record<ArchiveExportResult>& json_record(const ArchiveExportResult*);
const zor_core::json::Record<HandoverSummary>& json_record(const HandoverSummary*);
const zor_core::json::Record<DataFolders>& json_record(const DataFolders*);

// The text of one reply value (a record, a list of them, an optional one, a scalar).
template <typename T>
std::string reply_text(const T& value) {
  return zor_core::json::to_text(value);
}

}  // namespace tarn_agent::ipc

// The reply forms of the rows and records other modules own, declared in their namespaces so
// that the writer finds them. A reply form may leave members of the row out.
namespace zor_core::store {
const json::Record<RoundStat>& json_record(const RoundStat*);
const json::Record<RoundStats>& json_record(const RoundStats*);
const json::Record<ToolStat>& json_record(const ToolStat*);
const json::Record<UsageState>& json_record(const UsageState*);
// "ConversationReply": the row without created_at.
const json::Record<Conversation>& json_record(const Conversation*);
// "ToolTraceReply": the trace without its failure flag.
const json::Record<ToolTrace>& json_record(const ToolTrace*);
// "ChildTraceReply": id, name, args, failed, created_at of a child call.
const json::Record<ToolHistoryEntry>& json_record(const ToolHistoryEntry*);
const json::Record<PlanState>& json_record(const PlanState*);
// "IssueReply": id, title, summary.
const json::Record<Issue>& json_record(const Issue*);
const json::Record<Project>& json_record(const Project*);
// "TaskRunReply": the run without its task id.
const json::Record<TaskRun>& json_record(const TaskRun*);
}  // namespace zor_core::store

namespace zor_core::tools {
const json::Record<BuiltinToolInfo>& json_record(const BuiltinToolInfo*);
}  // namespace zor_core::tools

namespace tarn_agent::infra::settings {
const zor_core::json::Record<AgentsMdReply>& json_record(const AgentsMdReply*);
const zor_core::json::Record<LocalSettingsReply>& json_record(const LocalSettingsReply*);
const zor_core::json::Record<TaskLocalSettingsReply>& json_record(const TaskLocalSettingsReply*);
}  // namespace tarn_agent::infra::settings

namespace tarn_agent::infra::mcp {
const zor_core::json::Enum<McpServerState>& json_enum(const McpServerState*);
const zor_core::json::Record<McpServerStatus>& json_record(const McpServerStatus*);
}  // namespace tarn_agent::infra::mcp

namespace tarn_agent::infra::runtimes {
const zor_core::json::Record<DetectedRuntime>& json_record(const DetectedRuntime*);
}  // namespace tarn_agent::infra::runtimes

namespace tarn_agent::infra::secrets {
const zor_core::json::Enum<SecretState>& json_enum(const SecretState*);
}  // namespace tarn_agent::infra::secrets

namespace tarn_agent::infra::packages {
const zor_core::json::Enum<PackageManager>& json_enum(const PackageManager*);
const zor_core::json::Enum<PackageKind>& json_enum(const PackageKind*);
// manager, kind, name, version, executables.
const zor_core::json::Record<InstalledPackage>& json_record(const InstalledPackage*);
}  // namespace tarn_agent::infra::packages
