// Argument records of the eleven conversation-state tools: the current issue (set_issue,
// read_issue, update_issue), summary and handover (summarise, next_session: no fields, schemas
// only), looking back (read_session_tree, search_sessions, read_tool_history, read_tool_trace)
// and the plan (set_plan, check_step, whose index is read leniently). Pure; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/search_mode.h"
#include "tools/args/schema.h"
#include "tools/tool_error.h"
#include "util/json/record.h"

namespace zor_core::tools::args {

// The tool's own mode type: the argument schema and reader need a declared enumeration, which
// the store's plain SearchMode is not. Passed on one to one by name.
enum class SearchSessionsMode : std::uint8_t { kLinked, kExact, kSemantic };

// Maps each mode to the store's mode of the same name; a value outside the enumeration becomes the
// linked mode.
store::SearchMode store_search_mode(SearchSessionsMode mode);

// The title is required by the table, but an empty string still counts as a title at this level.
struct SetIssueArgs {
  std::string title;
  friend bool operator==(const SetIssueArgs&, const SetIssueArgs&) = default;
};

// An absent id means the current issue, according to the text the model reads. An empty string is
// a different value from an absent one, so test has_value() rather than emptiness.
struct ReadIssueArgs {
  std::optional<std::string> id;
  friend bool operator==(const ReadIssueArgs&, const ReadIssueArgs&) = default;
};

// Both members must be given, so a title can't be sent without naming its issue.
struct UpdateIssueArgs {
  std::string id;
  std::string title;
  friend bool operator==(const UpdateIssueArgs&, const UpdateIssueArgs&) = default;
};

// Has no members, so two values are always equal. The type serves as the key that selects its
// table and schema.
struct SummariseArgs {
  friend bool operator==(const SummariseArgs&, const SummariseArgs&) = default;
};

struct NextSessionArgs {
  friend bool operator==(const NextSessionArgs&, const NextSessionArgs&) = default;
};

// Without node_id the tool's text promises the whole structure; with it, only the tree of the
// session the node belongs to.
struct ReadSessionTreeArgs {
  std::optional<std::string> node_id;
  friend bool operator==(const ReadSessionTreeArgs&, const ReadSessionTreeArgs&) = default;
};

// The initialisers are the defaults named in the field descriptions, so a change here needs the
// same change in those texts.
struct SearchSessionsArgs {
  std::string query;
  SearchSessionsMode mode = SearchSessionsMode::kLinked;
  // Kept optional rather than defaulted, so that searching all topics differs from searching for
  // an empty id.
  std::optional<std::string> issue_id;
  bool include_archived = false;
  friend bool operator==(const SearchSessionsArgs&, const SearchSessionsArgs&) = default;
};

struct ReadToolHistoryArgs {
  // Empty when the model gave no limit. The record applies neither the default nor the maximum its
  // description mentions.
  std::optional<std::uint64_t> limit;
  friend bool operator==(const ReadToolHistoryArgs&, const ReadToolHistoryArgs&) = default;
};

// The id is one shown by read_tool_history, passed on unchanged as an opaque string.
struct ReadToolTraceArgs {
  std::string id;
  friend bool operator==(const ReadToolTraceArgs&, const ReadToolTraceArgs&) = default;
};

struct SetPlanArgs {
  std::string goal;
  // Order is meaningful: with the steps "a", "b", "c", check_step's index 2 means "c".
  std::vector<std::string> steps;
  friend bool operator==(const SetPlanArgs&, const SetPlanArgs&) = default;
};

// The record knows nothing of the plan, so an index beyond the last step is still read
// successfully.
struct CheckStepArgs {
  std::uint64_t index = 0;  // from 0; also given as a string of digits
  friend bool operator==(const CheckStepArgs&, const CheckStepArgs&) = default;
};

// Overloads chosen by the pointer's type, which carries no data. Each returns a reference to a
// static table, so callers may keep it but do not own it.
const json::Enum<SearchSessionsMode>& json_enum(const SearchSessionsMode*);
const json::Record<SetIssueArgs>& json_record(const SetIssueArgs*);
const json::Record<ReadIssueArgs>& json_record(const ReadIssueArgs*);
const json::Record<UpdateIssueArgs>& json_record(const UpdateIssueArgs*);
const json::Record<SummariseArgs>& json_record(const SummariseArgs*);
const json::Record<NextSessionArgs>& json_record(const NextSessionArgs*);
const json::Record<ReadSessionTreeArgs>& json_record(const ReadSessionTreeArgs*);
const json::Record<SearchSessionsArgs>& json_record(const SearchSessionsArgs*);
const json::Record<ReadToolHistoryArgs>& json_record(const ReadToolHistoryArgs*);
const json::Record<ReadToolTraceArgs>& json_record(const ReadToolTraceArgs*);
const json::Record<SetPlanArgs>& json_record(const SetPlanArgs*);
const json::Record<CheckStepArgs>& json_record(const CheckStepArgs*);

// Each takes the whole argument text of one tool call and yields either a complete record or an
// error. Only the nine records with fields have one.
ToolResult<SetIssueArgs> parse_set_issue_args(std::string_view argument_text);
ToolResult<ReadIssueArgs> parse_read_issue_args(std::string_view argument_text);
ToolResult<UpdateIssueArgs> parse_update_issue_args(std::string_view argument_text);
ToolResult<ReadSessionTreeArgs> parse_read_session_tree_args(std::string_view argument_text);
ToolResult<SearchSessionsArgs> parse_search_sessions_args(std::string_view argument_text);
ToolResult<ReadToolHistoryArgs> parse_read_tool_history_args(std::string_view argument_text);
ToolResult<ReadToolTraceArgs> parse_read_tool_trace_args(std::string_view argument_text);
ToolResult<SetPlanArgs> parse_set_plan_args(std::string_view argument_text);
ToolResult<CheckStepArgs> parse_check_step_args(std::string_view argument_text);

// These give the schema for use inside a document. The generator is taken by reference because it
// collects the nested types met on the way: search_sessions_args refers to its mode type, whose
// definition stays in the generator.
nlohmann::json search_sessions_mode_json_schema(SchemaGenerator& generator);
nlohmann::json set_issue_args_json_schema(SchemaGenerator& generator);
nlohmann::json read_issue_args_json_schema(SchemaGenerator& generator);
nlohmann::json update_issue_args_json_schema(SchemaGenerator& generator);
nlohmann::json summarise_args_json_schema(SchemaGenerator& generator);
nlohmann::json next_session_args_json_schema(SchemaGenerator& generator);
nlohmann::json read_session_tree_args_json_schema(SchemaGenerator& generator);
nlohmann::json search_sessions_args_json_schema(SchemaGenerator& generator);
nlohmann::json read_tool_history_args_json_schema(SchemaGenerator& generator);
nlohmann::json read_tool_trace_args_json_schema(SchemaGenerator& generator);
nlohmann::json set_plan_args_json_schema(SchemaGenerator& generator);
nlohmann::json check_step_args_json_schema(SchemaGenerator& generator);

// These give complete documents, with title, meta-schema and any definitions. Pass a fresh
// generator for each, since one generator serves one root document.
nlohmann::json set_issue_args_root_schema(SchemaGenerator& generator);
nlohmann::json read_issue_args_root_schema(SchemaGenerator& generator);
nlohmann::json update_issue_args_root_schema(SchemaGenerator& generator);
nlohmann::json summarise_args_root_schema(SchemaGenerator& generator);
nlohmann::json next_session_args_root_schema(SchemaGenerator& generator);
nlohmann::json read_session_tree_args_root_schema(SchemaGenerator& generator);
nlohmann::json search_sessions_args_root_schema(SchemaGenerator& generator);
nlohmann::json read_tool_history_args_root_schema(SchemaGenerator& generator);
nlohmann::json read_tool_trace_args_root_schema(SchemaGenerator& generator);
nlohmann::json set_plan_args_root_schema(SchemaGenerator& generator);
nlohmann::json check_step_args_root_schema(SchemaGenerator& generator);

}  // namespace zor_core::tools::args
