/*
 * Builds the tables that tie JSON keys to struct members, so that one generic writer can turn a
 * reply into text. Each json_record or json_enum overload is chosen by the type of its unnamed
 * pointer, whose value is never read, so a null pointer of the right type is enough. The overloads
 * sit in the namespace of the type they describe, where argument-dependent lookup finds them, also
 * for records nested in other records. Every table is a function-local static: it is built on the
 * first call, under the language's thread-safe initialisation, and the returned reference stays
 * good until the program ends.
 */
#include "ipc/replies.h"

namespace tarn_agent::ipc {
namespace json = zor_core::json;

// Goes through the same json::to_text as reply_text, so the number format is decided in one place.
// Formatting the double by hand here could make this text differ from the avg_rounds value inside
// a RoundStats reply.
std::string avg_rounds_text(double value) { return json::to_text(value); }

const json::Record<MessageReply>& json_record(const MessageReply*) {
  // The table holds pointers to members, not values, so one table serves all MessageReply objects.
  // The model key disappears when there is no model: id "7", author "user", text "hi" gives
  // {"id":"7","author":"user","text":"hi"}, with no "model":null, so a reader has to test for the
  // key itself.
  static const json::Record<MessageReply> record{
      "MessageReply",
      "",
      {json::required("id", &MessageReply::id), json::required("author", &MessageReply::author),
       json::required("text", &MessageReply::text),
       json::optional("model", &MessageReply::model).omitted_when_absent()}};
  return record;
}

const json::Record<SkillEntry>& json_record(const SkillEntry*) {
  // The last argument sorts the written keys by their bytes, so the output runs description, name,
  // path although the table lists name first. The empty braces only fill the parameter before it.
  // Reordering the fields here does not change the text, while renaming a key can move it.
  static const json::Record<SkillEntry> record{
      "SkillEntry",
      "",
      {json::required("name", &SkillEntry::name),
       json::required("description", &SkillEntry::description),
       json::required("path", &SkillEntry::path)},
      {},
      json::KeyOrder::kByteOrder};
  return record;
}

// The list elements are written through the SkillEntry table above, so each element has
// byte-ordered keys while this outer record keeps the order of its own table.
const json::Record<SkillsReply>& json_record(const SkillsReply*) {
  static const json::Record<SkillsReply> record{
      "SkillsReply",
      "",
      {json::required("skills", &SkillsReply::skills),
       json::required("skills_dir", &SkillsReply::skills_dir)}};
  return record;
}

const json::Record<SessionStatus>& json_record(const SessionStatus*) {
  static const json::Record<SessionStatus> record{
      "SessionStatus",
      "",
      {json::required("conv_id", &SessionStatus::conv_id),
       json::required("status", &SessionStatus::status)}};
  return record;
}

const json::Record<TaskReply>& json_record(const TaskReply*) {
  // There are two ways to say "nothing" in this record. run_at, cron and cwd are plain strings and
  // come out as "", while project_id, last_run_at and next_run_at are optional and come out as
  // null. A cron task without a project thus has "run_at":"" but "project_id":null, and a reader
  // must test each in its own way.
  static const json::Record<TaskReply> record{
      "TaskReply",
      "",
      {json::required("id", &TaskReply::id), json::required("title", &TaskReply::title),
       json::required("kind", &TaskReply::kind), json::required("payload", &TaskReply::payload),
       json::required("schedule", &TaskReply::schedule),
       json::required("run_at", &TaskReply::run_at), json::required("cron", &TaskReply::cron),
       json::required("enabled", &TaskReply::enabled),
       json::optional("project_id", &TaskReply::project_id), json::required("cwd", &TaskReply::cwd),
       json::optional("last_run_at", &TaskReply::last_run_at),
       json::optional("next_run_at", &TaskReply::next_run_at)}};
  return record;
}

// The three numbers are unsigned 64-bit values. A reader that keeps JSON numbers as doubles, as
// JavaScript does, is exact only up to 9007199254740992.
const json::Record<ArchiveExportResult>& json_record(const ArchiveExportResult*) {
  static const json::Record<ArchiveExportResult> record{
      "ArchiveExportResult",
      "",
      {json::required("moved", &ArchiveExportResult::moved),
       json::required("files", &ArchiveExportResult::files),
       json::required("bytes_before", &ArchiveExportResult::bytes_before),
       json::required("bytes_after", &ArchiveExportResult::bytes_after)}};
  return record;
}

// project_id stays in the text as null for a handover outside projects, because it lacks the
// omitted_when_absent mark that model of MessageReply carries.
const json::Record<HandoverSummary>& json_record(const HandoverSummary*) {
  static const json::Record<HandoverSummary> record{
      "HandoverSummary",
      "",
      {json::required("conv_id", &HandoverSummary::conv_id),
       json::required("issue_id", &HandoverSummary::issue_id),
       json::required("issue_title", &HandoverSummary::issue_title),
       json::optional("project_id", &HandoverSummary::project_id),
       json::required("summary", &HandoverSummary::summary)}};
  return record;
}

const json::Record<DataFolders>& json_record(const DataFolders*) {
  static const json::Record<DataFolders> record{
      "DataFolders",
      "",
      {json::required("data_dir", &DataFolders::data_dir),
       json::required("vault", &DataFolders::vault),
       json::required("working_folder_vault", &DataFolders::working_folder_vault),
       json::required("held_back", &DataFolders::held_back),
       json::optional("settings_unreadable", &DataFolders::settings_unreadable)}};
  return record;
}

}  // namespace tarn_agent::ipc

namespace zor_core::store {

// This namespace needs no json alias: name lookup goes outward from zor_core::store to zor_core
// and finds zor_core::json there. The tarn_agent namespaces have to declare the alias themselves.
const json::Record<RoundStat>& json_record(const RoundStat*) {
  static const json::Record<RoundStat> record{
      "RoundStat",
      "",
      {json::required("id", &RoundStat::id), json::required("rounds_used", &RoundStat::rounds_used),
       json::required("max_rounds", &RoundStat::max_rounds),
       json::required("created_at", &RoundStat::created_at)}};
  return record;
}

const json::Record<RoundStats>& json_record(const RoundStats*) {
  static const json::Record<RoundStats> record{
      "RoundStats",
      "",
      {json::required("response_count", &RoundStats::response_count),
       json::required("total_rounds", &RoundStats::total_rounds),
       json::required("avg_rounds", &RoundStats::avg_rounds),
       json::required("max_rounds_used", &RoundStats::max_rounds_used),
       json::required("min_rounds_used", &RoundStats::min_rounds_used),
       json::required("recent", &RoundStats::recent)}};
  return record;
}

const json::Record<ToolStat>& json_record(const ToolStat*) {
  static const json::Record<ToolStat> record{
      "ToolStat",
      "",
      {json::required("tool_name", &ToolStat::tool_name),
       json::required("call_count", &ToolStat::call_count),
       json::required("failure_count", &ToolStat::failure_count),
       json::optional("last_error", &ToolStat::last_error),
       json::required("first_used_at", &ToolStat::first_used_at),
       json::required("last_used_at", &ToolStat::last_used_at)}};
  return record;
}

// All five counts are optional, so a state without values is written as five keys with null, not
// as an empty object. Null means no value was stored and must not be read as a count of 0.
const json::Record<UsageState>& json_record(const UsageState*) {
  static const json::Record<UsageState> record{
      "UsageState",
      "",
      {json::optional("prompt_tokens", &UsageState::prompt_tokens),
       json::optional("completion_tokens", &UsageState::completion_tokens),
       json::optional("total_tokens", &UsageState::total_tokens),
       json::optional("cached_tokens", &UsageState::cached_tokens),
       json::optional("baseline_prompt_tokens", &UsageState::baseline_prompt_tokens)}};
  return record;
}

// The overload is picked by the C++ type alone, so a type has one JSON form through this lookup.
// Adding a field here changes every reply that contains a Conversation. The table's own name
// differs from the struct's because it describes the narrower reply, not the full row.
const json::Record<Conversation>& json_record(const Conversation*) {
  static const json::Record<Conversation> record{
      "ConversationReply",
      "",
      {json::required("id", &Conversation::id), json::optional("title", &Conversation::title),
       json::optional("project_id", &Conversation::project_id),
       json::optional("forked_from", &Conversation::forked_from),
       json::optional("archived_at", &Conversation::archived_at),
       json::required("updated_at", &Conversation::updated_at)}};
  return record;
}

// parent_id is null for a trace that has no parent value; the key is still written.
const json::Record<ToolTrace>& json_record(const ToolTrace*) {
  static const json::Record<ToolTrace> record{
      "ToolTraceReply",
      "",
      {json::required("name", &ToolTrace::name), json::required("args", &ToolTrace::args),
       json::required("output", &ToolTrace::output),
       json::required("created_at", &ToolTrace::created_at),
       json::optional("parent_id", &ToolTrace::parent_id)}};
  return record;
}

// Unlike the ToolTrace form, this one carries the call's id and its failed flag but neither output
// nor parent_id, so the two are not interchangeable for a reader.
const json::Record<ToolHistoryEntry>& json_record(const ToolHistoryEntry*) {
  static const json::Record<ToolHistoryEntry> record{
      "ChildTraceReply",
      "",
      {json::required("id", &ToolHistoryEntry::id), json::required("name", &ToolHistoryEntry::name),
       json::required("args", &ToolHistoryEntry::args),
       json::required("failed", &ToolHistoryEntry::failed),
       json::required("created_at", &ToolHistoryEntry::created_at)}};
  return record;
}

const json::Record<PlanState>& json_record(const PlanState*) {
  static const json::Record<PlanState> record{
      "PlanState",
      "",
      {json::required("goal", &PlanState::goal), json::required("steps", &PlanState::steps),
       json::required("done", &PlanState::done)}};
  return record;
}

const json::Record<Issue>& json_record(const Issue*) {
  static const json::Record<Issue> record{
      "IssueReply",
      "",
      {json::required("id", &Issue::id), json::required("title", &Issue::title),
       json::required("summary", &Issue::summary)}};
  return record;
}

const json::Record<Project>& json_record(const Project*) {
  static const json::Record<Project> record{
      "Project",
      "",
      {json::required("id", &Project::id), json::required("name", &Project::name),
       json::required("root_path", &Project::root_path),
       json::required("created_at", &Project::created_at),
       json::required("updated_at", &Project::updated_at)}};
  return record;
}

// finished_at, conversation_id and output are null as long as the row holds no value for them.
// Since the task id is left out, the receiver has to know from its request which task the runs
// belong to.
const json::Record<TaskRun>& json_record(const TaskRun*) {
  static const json::Record<TaskRun> record{
      "TaskRunReply",
      "",
      {json::required("id", &TaskRun::id), json::required("started_at", &TaskRun::started_at),
       json::optional("finished_at", &TaskRun::finished_at),
       json::required("status", &TaskRun::status),
       json::optional("conversation_id", &TaskRun::conversation_id),
       json::optional("output", &TaskRun::output)}};
  return record;
}

}  // namespace zor_core::store

namespace zor_core::tools {

const json::Record<BuiltinToolInfo>& json_record(const BuiltinToolInfo*) {
  static const json::Record<BuiltinToolInfo> record{
      "BuiltinToolInfo",
      "",
      {json::required("name", &BuiltinToolInfo::name),
       json::required("description", &BuiltinToolInfo::description),
       json::required("default_skip_approval", &BuiltinToolInfo::default_skip_approval)}};
  return record;
}

}  // namespace zor_core::tools

namespace tarn_agent::infra::settings {
namespace json = zor_core::json;

namespace {

// Overrides: a JSON value that is always an object, described as a map of any values.
struct JsonObject {
  using Value = nlohmann::json;
  // Describes the value as a map whose entries may be anything. The table keeps the address of the
  // Any kind, not a copy, so that object has to live as long as this static does.
  static const json::Kind& kind() {
    static const json::Kind k{json::KindTag::kMap, &json::Any::kind()};
    return k;
  }
  // Both read overloads, from text and from an already parsed value, hand over to json::Any and
  // add no check of their own. The object shape is stated only by kind(), so whoever fills the
  // value must keep it an object.
  static json::JsonStatus read(json::TextReader& in, Value& out) {
    return json::Any::read(in, out);
  }
  static json::JsonStatus read(json::ValueIn in, Value& out) { return json::Any::read(in, out); }
  // The value is already a JSON tree, so nothing is converted; the caller gets a full copy and can
  // change it without touching the original.
  static std::optional<nlohmann::json> to_json(const Value& v) { return v; }
  static void write(std::string& out, const Value& v) { json::Any::write(out, v); }
};

}  // namespace

const json::Record<AgentsMdReply>& json_record(const AgentsMdReply*) {
  static const json::Record<AgentsMdReply> record{
      "AgentsMdReply",
      "",
      {json::required("path", &AgentsMdReply::path),
       json::required("content", &AgentsMdReply::content)}};
  return record;
}

const json::Record<LocalSettingsReply>& json_record(const LocalSettingsReply*) {
  // The explicit JsonObject argument selects the codec for overrides by hand. Without it the codec
  // would follow from the member's own type, and the table would no longer describe the key as an
  // object with free-form entries.
  static const json::Record<LocalSettingsReply> record{
      "LocalSettingsReply",
      "",
      {json::required("project_id", &LocalSettingsReply::project_id),
       json::required("path", &LocalSettingsReply::path),
       json::required<JsonObject>("overrides", &LocalSettingsReply::overrides),
       json::required("effective", &LocalSettingsReply::effective),
       json::required("untrusted", &LocalSettingsReply::untrusted)}};
  return record;
}

// The task-level counterpart of LocalSettingsReply: it is identified by task_id instead of
// project_id, shares the JsonObject codec for overrides, and has no untrusted key.
const json::Record<TaskLocalSettingsReply>& json_record(const TaskLocalSettingsReply*) {
  static const json::Record<TaskLocalSettingsReply> record{
      "TaskLocalSettingsReply",
      "",
      {json::required("task_id", &TaskLocalSettingsReply::task_id),
       json::required("path", &TaskLocalSettingsReply::path),
       json::required<JsonObject>("overrides", &TaskLocalSettingsReply::overrides),
       json::required("effective", &TaskLocalSettingsReply::effective)}};
  return record;
}

}  // namespace tarn_agent::infra::settings

namespace tarn_agent::infra::mcp {
namespace json = zor_core::json;

const json::Enum<McpServerState>& json_enum(const McpServerState*) {
  // The lambda is called on the spot, so the loop runs once, as part of initialising the static.
  // If it throws, for example for lack of memory, the static stays uninitialised and the next call
  // tries again.
  static const json::Enum<McpServerState> e = [] {
    std::vector<json::Variant<McpServerState>> variants;
    // The states are listed by hand. A new enumerator has to be added here as well, and the
    // compiler gives no warning when it is missing, since there is no switch over the enum.
    for (McpServerState state : {McpServerState::kStopped, McpServerState::kConnecting,
                                 McpServerState::kReady, McpServerState::kError}) {
      // The JSON word comes from mcp_server_state_text, the same function other code can call, so
      // changing a text there changes the reply too.
      variants.push_back(json::unit(std::string(mcp_server_state_text(state)), state));
    }
    return json::Enum<McpServerState>{"McpServerState", "", std::move(variants)};
  }();
  return e;
}

// state is written as a word through the json_enum overload above. server_name, server_version and
// error are null when absent, whereas tool_count always has a number.
const json::Record<McpServerStatus>& json_record(const McpServerStatus*) {
  static const json::Record<McpServerStatus> record{
      "McpServerStatus",
      "",
      {json::required("id", &McpServerStatus::id), json::required("state", &McpServerStatus::state),
       json::optional("server_name", &McpServerStatus::server_name),
       json::optional("server_version", &McpServerStatus::server_version),
       json::required("tool_count", &McpServerStatus::tool_count),
       json::optional("error", &McpServerStatus::error)}};
  return record;
}

}  // namespace tarn_agent::infra::mcp

namespace tarn_agent::infra::runtimes {
namespace json = zor_core::json;

// Only name is required. An entry with nothing else known is still a full object: its name
// followed by five keys with null.
const json::Record<DetectedRuntime>& json_record(const DetectedRuntime*) {
  static const json::Record<DetectedRuntime> record{
      "DetectedRuntime",
      "",
      {json::required("name", &DetectedRuntime::name),
       json::optional("path", &DetectedRuntime::path),
       json::optional("version", &DetectedRuntime::version),
       json::optional("source", &DetectedRuntime::source),
       json::optional("managed_path", &DetectedRuntime::managed_path),
       json::optional("detected_path", &DetectedRuntime::detected_path)}};
  return record;
}

}  // namespace tarn_agent::infra::runtimes

namespace tarn_agent::infra::packages {
namespace json = zor_core::json;

const json::Enum<PackageManager>& json_enum(const PackageManager*) {
  static const json::Enum<PackageManager> e = [] {
    std::vector<json::Variant<PackageManager>> variants;
    // This is a hand-kept list like that of the server states: a manager missing here has no
    // variant in the table.
    for (PackageManager manager : {PackageManager::kPnpm, PackageManager::kUv,
                                   PackageManager::kCargo, PackageManager::kScoop}) {
      variants.push_back(json::unit(std::string(package_name_text(manager)), manager));
    }
    return json::Enum<PackageManager>{"PackageManager", "", std::move(variants)};
  }();
  return e;
}

const json::Enum<PackageKind>& json_enum(const PackageKind*) {
  // Each entry names its enumerator twice, once for the text and once for the value. Both must be
  // the same one, because a mixed-up pair would still compile and would swap the words.
  static const json::Enum<PackageKind> e{
      "PackageKind",
      "",
      {json::unit(std::string(package_kind_text(PackageKind::kCli)), PackageKind::kCli),
       json::unit(std::string(package_kind_text(PackageKind::kLibrary)), PackageKind::kLibrary)}};
  return e;
}

// manager and kind go through the two enum tables above and appear as words, not numbers. version
// is null when unknown, while executables is always present, as an empty list if there are none.
const json::Record<InstalledPackage>& json_record(const InstalledPackage*) {
  static const json::Record<InstalledPackage> record{
      "InstalledPackage",
      "",
      {json::required("manager", &InstalledPackage::manager),
       json::required("kind", &InstalledPackage::kind),
       json::required("name", &InstalledPackage::name),
       json::optional("version", &InstalledPackage::version),
       json::required("executables", &InstalledPackage::executables)}};
  return record;
}

}  // namespace tarn_agent::infra::packages
