// Argument records of exec (run a program), query_sql and exec_sql (SQLite), and CustomToolArgs,
// the one record of every custom tool that passes the model's arguments on. AnyValue is one
// JSON value of any kind, kept as read (a number keeps whether it was a non-negative integer, a
// negative integer or a floating-point number); sql_param_value turns one into the SQL value the
// SQL tools bind. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/args/schema.h"
#include "tools/tool_error.h"
#include "util/json/record.h"
#include "util/result.h"

namespace zor_core::tools::args {

using AnyValue = nlohmann::json;

struct ExecArgs {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;  // empty: the session's working folder
  std::map<std::string, std::string> env;
  friend bool operator==(const ExecArgs&, const ExecArgs&) = default;
};

struct QuerySqlArgs {
  std::string path;
  std::string sql;
  std::vector<AnyValue> params;
  friend bool operator==(const QuerySqlArgs&, const QuerySqlArgs&) = default;
};

struct ExecSqlArgs {
  std::string path;
  std::string sql;
  std::vector<AnyValue> params;
  friend bool operator==(const ExecSqlArgs&, const ExecSqlArgs&) = default;
};

// Appended after the custom tool's fixed arguments. Its schema is built from the tool's ToolDef,
// not from this record.
struct CustomToolArgs {
  std::vector<std::string> args;
  friend bool operator==(const CustomToolArgs&, const CustomToolArgs&) = default;
};

const json::Record<ExecArgs>& json_record(const ExecArgs*);
const json::Record<QuerySqlArgs>& json_record(const QuerySqlArgs*);
const json::Record<ExecSqlArgs>& json_record(const ExecSqlArgs*);
const json::Record<CustomToolArgs>& json_record(const CustomToolArgs*);

// Readers: the record, or the reading error with its position.
json::JsonResult<ExecArgs> exec_args_from_json(std::string_view argument_text);
json::JsonResult<QuerySqlArgs> query_sql_args_from_json(std::string_view argument_text);
json::JsonResult<ExecSqlArgs> exec_sql_args_from_json(std::string_view argument_text);
json::JsonResult<CustomToolArgs> custom_tool_args_from_json(std::string_view argument_text);

// Parse operations: the reading error becomes ToolError::ToolArgs with the model's text.
ToolResult<ExecArgs> parse_exec_args(std::string_view argument_text);
ToolResult<QuerySqlArgs> parse_query_sql_args(std::string_view argument_text);
ToolResult<ExecSqlArgs> parse_exec_sql_args(std::string_view argument_text);
ToolResult<CustomToolArgs> parse_custom_tool_args(std::string_view argument_text);

nlohmann::json exec_args_json_schema(SchemaGenerator& generator);
nlohmann::json query_sql_args_json_schema(SchemaGenerator& generator);
nlohmann::json exec_sql_args_json_schema(SchemaGenerator& generator);

nlohmann::json exec_args_root_schema(SchemaGenerator& generator);
nlohmann::json query_sql_args_root_schema(SchemaGenerator& generator);
nlohmann::json exec_sql_args_root_schema(SchemaGenerator& generator);

// The SQL value bound for one params element: NULL, an integer, a real or a text.
using SqlParamValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

inline constexpr std::string_view kSqlParamKindError =
    "params には文字列・数値・真偽・null だけを渡してください: ";

// null gives NULL; true and false 1 and 0; an integer in the signed 64-bit range that integer;
// a larger integer or any floating-point number a real; a string a text. An array or an object
// fails with kSqlParamKindError followed by the element as compact JSON.
Result<SqlParamValue, std::string> sql_param_value(const AnyValue& element);

}  // namespace zor_core::tools::args
