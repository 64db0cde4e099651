// Argument records of the web tools (web_search, fetch_url with its FetchMode) and of the tools
// that look at the application itself (help, read_log, read_settings, edit_settings,
// edit_local_settings, list_models). read_settings and list_models take no arguments: their
// records serve as schemas, and their readers lie on no call path. Pure; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tools/args/schema.h"
#include "tools/tool_error.h"
#include "util/json/record.h"

namespace zor_core::tools::args {

// kText comes first and so has the value 0, which makes a zero-initialised FetchMode the same mode
// that FetchUrlArgs starts with. Keep it first, or the two defaults part.
enum class FetchMode : std::uint8_t { kText, kLinks, kOutline, kRaw };

struct WebSearchArgs {
  std::string query;
  // An empty optional means that no count is set, which is not the same as 0: the record can hold
  // 0 as a value of its own. Test for presence before using the number.
  std::optional<std::uint64_t> count;
  friend bool operator==(const WebSearchArgs&, const WebSearchArgs&) = default;
};

struct FetchUrlArgs {
  std::string url;
  // The default matters when a record is built in C++ without naming a mode; unlike offset and
  // limit, this field cannot show afterwards whether the mode was chosen or left alone.
  FetchMode mode = FetchMode::kText;
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
  bool refresh = false;
  friend bool operator==(const FetchUrlArgs&, const FetchUrlArgs&) = default;
};

struct HelpArgs {
  std::string query;
  friend bool operator==(const HelpArgs&, const HelpArgs&) = default;
};

struct ReadLogArgs {
  // An empty optional and an empty string are two different values here, and operator== tells them
  // apart.
  std::optional<std::string> keyword;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const ReadLogArgs&, const ReadLogArgs&) = default;
};

// With no fields, two of these records are equal by definition; the type exists to select its own
// json_record overload and schema functions.
struct ReadSettingsArgs {
  friend bool operator==(const ReadSettingsArgs&, const ReadSettingsArgs&) = default;
};

// `settings` is any JSON value, null included; that it is an object is the tool's check.
struct EditSettingsArgs {
  // A default-constructed nlohmann::json is null, so a record nobody filled looks the same as one
  // given an explicit null.
  nlohmann::json settings;
  // Equality is that of nlohmann::json: the key order of objects does not count, and numbers
  // compare by value, so 1 and 1.0 are equal.
  friend bool operator==(const EditSettingsArgs&, const EditSettingsArgs&) = default;
};

// Same layout as EditSettingsArgs, but it must stay a type of its own. As an alias, both
// json_record declarations would name one function, and the two tools could not have separate
// tables.
struct EditLocalSettingsArgs {
  nlohmann::json settings;
  friend bool operator==(const EditLocalSettingsArgs&, const EditLocalSettingsArgs&) = default;
};

struct ListModelsArgs {
  friend bool operator==(const ListModelsArgs&, const ListModelsArgs&) = default;
};

// The unnamed pointer is a tag that carries only the type, so a typed null is enough. Because
// FetchMode lives in this namespace, argument-dependent lookup finds the function from generic
// code elsewhere.
const json::Enum<FetchMode>& json_enum(const FetchMode*);
// Overloads are chosen by pointer type alone. A bare nullptr would be ambiguous among them; write
// static_cast<const WebSearchArgs*>(nullptr).
const json::Record<WebSearchArgs>& json_record(const WebSearchArgs*);
const json::Record<FetchUrlArgs>& json_record(const FetchUrlArgs*);
const json::Record<HelpArgs>& json_record(const HelpArgs*);
const json::Record<ReadLogArgs>& json_record(const ReadLogArgs*);
const json::Record<ReadSettingsArgs>& json_record(const ReadSettingsArgs*);
const json::Record<EditSettingsArgs>& json_record(const EditSettingsArgs*);
const json::Record<EditLocalSettingsArgs>& json_record(const EditLocalSettingsArgs*);
const json::Record<ListModelsArgs>& json_record(const ListModelsArgs*);

// Readers: the record, or the reading error with its position.
json::JsonResult<WebSearchArgs> web_search_args_from_json(std::string_view argument_text);
// The text is only viewed, while the record keeps its strings in std::string, so a record that was
// read does not depend on the argument buffer.
json::JsonResult<FetchUrlArgs> fetch_url_args_from_json(std::string_view argument_text);
json::JsonResult<HelpArgs> help_args_from_json(std::string_view argument_text);
json::JsonResult<ReadLogArgs> read_log_args_from_json(std::string_view argument_text);
json::JsonResult<EditSettingsArgs> edit_settings_args_from_json(std::string_view argument_text);
json::JsonResult<EditLocalSettingsArgs> edit_local_settings_args_from_json(
    std::string_view argument_text);
// This reader and the next have no ToolResult counterpart among the parse functions below.
json::JsonResult<ListModelsArgs> list_models_args_from_json(std::string_view argument_text);
json::JsonResult<ReadSettingsArgs> read_settings_args_from_json(std::string_view argument_text);

// These take the same text as the readers above but answer with ToolResult, the form in which the
// tools report failure, in place of JsonResult.
ToolResult<WebSearchArgs> parse_web_search_args(std::string_view argument_text);
ToolResult<FetchUrlArgs> parse_fetch_url_args(std::string_view argument_text);
ToolResult<HelpArgs> parse_help_args(std::string_view argument_text);
ToolResult<ReadLogArgs> parse_read_log_args(std::string_view argument_text);
ToolResult<EditSettingsArgs> parse_edit_settings_args(std::string_view argument_text);
ToolResult<EditLocalSettingsArgs> parse_edit_local_settings_args(std::string_view argument_text);

// FetchMode has a schema function but no root schema, since it occurs as the type of a field in
// FetchUrlArgs and is not a tool's whole argument. The generator is passed by non-const reference,
// so treat it as state that a call may change.
nlohmann::json fetch_mode_json_schema(SchemaGenerator& generator);
nlohmann::json web_search_args_json_schema(SchemaGenerator& generator);
nlohmann::json fetch_url_args_json_schema(SchemaGenerator& generator);
nlohmann::json help_args_json_schema(SchemaGenerator& generator);
nlohmann::json read_log_args_json_schema(SchemaGenerator& generator);
nlohmann::json read_settings_args_json_schema(SchemaGenerator& generator);
nlohmann::json edit_settings_args_json_schema(SchemaGenerator& generator);
nlohmann::json edit_local_settings_args_json_schema(SchemaGenerator& generator);
nlohmann::json list_models_args_json_schema(SchemaGenerator& generator);

// There is one root schema for each argument record of this header, the two empty ones included.
nlohmann::json web_search_args_root_schema(SchemaGenerator& generator);
nlohmann::json fetch_url_args_root_schema(SchemaGenerator& generator);
nlohmann::json help_args_root_schema(SchemaGenerator& generator);
nlohmann::json read_log_args_root_schema(SchemaGenerator& generator);
nlohmann::json read_settings_args_root_schema(SchemaGenerator& generator);
nlohmann::json edit_settings_args_root_schema(SchemaGenerator& generator);
nlohmann::json edit_local_settings_args_root_schema(SchemaGenerator& generator);
nlohmann::json list_models_args_root_schema(SchemaGenerator& generator);

}  // namespace zor_core::tools::args
