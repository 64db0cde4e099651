/*
 * Holds the JSON field tables for what a chat view needs: messages, session state, handovers,
 * conversations, tool calls, plans, issues, projects and token usage. The generic writer asks for
 * a table by passing a typed pointer that is never read, and gets a reference to a static built on
 * the first call. It then walks the fields in the order listed, reading each through its member
 * pointer. Reordering the lines of a table therefore reorders the keys in the text.
 */
#include "ipc/replies.h"

namespace tarn_agent::ipc {
namespace json = zor_core::json;

const json::Record<MessageReply>& json_record(const MessageReply*) {
  // model and status are dropped independently of each other when they hold no value. A row
  // without a model whose call ended with "done" has the keys id, author, text, status; a row with
  // neither ends after text. No null is written for these two, in contrast to the other optional
  // fields in these tables.
  static const json::Record<MessageReply> record{
      "MessageReply",
      "",
      {json::required("id", &MessageReply::id), json::required("author", &MessageReply::author),
       json::required("text", &MessageReply::text),
       json::optional("model", &MessageReply::model).omitted_when_absent(),
       json::optional("status", &MessageReply::status).omitted_when_absent()}};
  return record;
}

// status is written as the plain string it holds; nothing here limits it to a set of words.
const json::Record<SessionStatus>& json_record(const SessionStatus*) {
  static const json::Record<SessionStatus> record{
      "SessionStatus",
      "",
      {json::required("conv_id", &SessionStatus::conv_id),
       json::required("status", &SessionStatus::status)}};
  return record;
}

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

}  // namespace tarn_agent::ipc

namespace zor_core::store {

// A missing title, project_id, forked_from or archived_at is written as null, so a reader can
// count on all six keys being there.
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

// failed is a required key, so a successful call says so explicitly instead of leaving the key
// out.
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

// Members of Issue that are not listed here never reach the text; a new one has to be added to
// this table to be seen by the page.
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

// Each count is absent or present on its own: with only prompt_tokens set to 120, the text has
// "prompt_tokens":120 and null for the other four.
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

}  // namespace zor_core::store
