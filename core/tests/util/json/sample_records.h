// Small records shaped like the tool-argument, reply and settings records that read through the
// JSON reader, declared with its field tables. Only for the reader's tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tools/args/tool_args.h"
#include "util/json/record.h"

namespace zor_sample {

namespace json = zor_core::json;

// The smallest record with a required member. The random test places an arbitrary value in front
// of path to see that unknown members are skipped.
struct SetCwdArgs {
  std::string path;
};
// The pointer parameter is unnamed and never read: its type alone selects the overload, and the
// other json_record and json_enum functions here work the same way. The static table is built on
// the first call and lives until the program ends, so references to it stay valid and repeated
// calls return the same object.
inline const json::Record<SetCwdArgs>& json_record(const SetCwdArgs*) {
  static const json::Record<SetCwdArgs> record{
      "SetCwdArgs", "", {json::required("path", &SetCwdArgs::path)}};
  return record;
}

struct ReadToolHistoryArgs {
  std::optional<std::uint64_t> limit;
};
// The field's kind follows from the member's type, here an optional 64-bit count.
inline const json::Record<ReadToolHistoryArgs>& json_record(const ReadToolHistoryArgs*) {
  static const json::Record<ReadToolHistoryArgs> record{
      "ReadToolHistoryArgs", "", {json::optional("limit", &ReadToolHistoryArgs::limit)}};
  return record;
}

enum class SearchSessionsMode { kLinked, kExact, kSemantic };
// The order of the variants is visible outside: an unknown name is answered with the list linked,
// exact, semantic in this order.
inline const json::Enum<SearchSessionsMode>& json_enum(const SearchSessionsMode*) {
  static const json::Enum<SearchSessionsMode> e{
      "SearchSessionsMode",
      "",
      {json::unit("linked", SearchSessionsMode::kLinked),
       json::unit("exact", SearchSessionsMode::kExact),
       json::unit("semantic", SearchSessionsMode::kSemantic)}};
  return e;
}

struct SearchSessionsArgs {
  std::string query;
  // Doubles as the default: the table marks mode as defaulted and gives no initial record, so an
  // absent mode stays kLinked.
  SearchSessionsMode mode = SearchSessionsMode::kLinked;
  std::optional<std::string> issue_id;
  bool include_archived = false;
};
// The table test looks fields up by index, so new ones belong at the end. It expects no default
// for query, which is required, nor for mode, which is an enumeration; issue_id shows null and
// include_archived false.
inline const json::Record<SearchSessionsArgs>& json_record(const SearchSessionsArgs*) {
  static const json::Record<SearchSessionsArgs> record{
      "SearchSessionsArgs",
      "",
      {json::required("query", &SearchSessionsArgs::query),
       json::defaulted("mode", &SearchSessionsArgs::mode),
       json::optional("issue_id", &SearchSessionsArgs::issue_id),
       json::defaulted("include_archived", &SearchSessionsArgs::include_archived)}};
  return record;
}

// An enumeration whose variants carry data, written as an object with one key such as
// {"text_contains":"x"}.
struct DocxTarget {
  std::variant<std::uint64_t, std::string> by;  // index or text_contains
};
// The type after DocxTarget in each newtype is the payload to read, and the setter stores it. The
// payload types must stay distinct, because the variant's alternative is chosen by the type
// assigned and is the sole record of which name was given.
inline const json::Enum<DocxTarget>& json_enum(const DocxTarget*) {
  static const json::Enum<DocxTarget> e{
      "DocxTarget",
      "",
      {json::newtype<DocxTarget, std::uint64_t>(
           "index", [](DocxTarget& t, std::uint64_t v) { t.by = v; }, "paragraph number"),
       json::newtype<DocxTarget, std::string>(
           "text_contains", [](DocxTarget& t, std::string v) { t.by = std::move(v); })}};
  return e;
}

// Mixes variants with and without data. Two of the kinds share the text payload, so unlike in
// DocxTarget an explicit kind is needed to tell them apart.
struct DocxAction {
  enum class Kind { kSetText, kInsertAfter, kRemove };
  Kind kind = Kind::kRemove;
  // Meaningful for kSetText and kInsertAfter; kRemove leaves it empty.
  std::string text;
};
inline const json::Enum<DocxAction>& json_enum(const DocxAction*) {
  static const json::Enum<DocxAction> e{
      "DocxAction",
      "",
      {json::newtype<DocxAction, std::string>("set_text",
                                              [](DocxAction& a, std::string v) {
                                                // Assigns the whole action, so that kind and text
                                                // change together and nothing of the earlier value
                                                // is left.
                                                a = {DocxAction::Kind::kSetText, v};
                                              }),
       json::newtype<DocxAction, std::string>("insert_after",
                                              [](DocxAction& a, std::string v) {
                                                a = {DocxAction::Kind::kInsertAfter, v};
                                              }),
       json::unit("remove", DocxAction{DocxAction::Kind::kRemove, ""}, "drops the paragraph")}};
  return e;
}

struct DocxOp {
  DocxTarget target;
  DocxAction action;
};
// The second string is a description of the record, which can be read back from its table.
inline const json::Record<DocxOp>& json_record(const DocxOp*) {
  static const json::Record<DocxOp> record{
      "DocxOp",
      "one edit",
      {json::required("target", &DocxOp::target), json::required("action", &DocxOp::action)}};
  return record;
}

struct DocxEditArgs {
  std::string path;
  std::optional<std::string> out_path;
  std::vector<DocxOp> ops;
};
// ops is a list of records that themselves hold enumerations, which makes this the deepest table
// here. The kinds of the elements are found from the member's type, through the overloads for
// DocxOp, DocxTarget and DocxAction.
inline const json::Record<DocxEditArgs>& json_record(const DocxEditArgs*) {
  static const json::Record<DocxEditArgs> record{
      "DocxEditArgs",
      "",
      {json::required("path", &DocxEditArgs::path),
       json::optional("out_path", &DocxEditArgs::out_path),
       json::required("ops", &DocxEditArgs::ops)}};
  return record;
}

struct CheckStepArgs {
  std::uint64_t index = 0;
};
// The kind is named explicitly in place of the one that std::uint64_t would give. It changes how
// the member is read, while the table still reports kUnsigned.
inline const json::Record<CheckStepArgs>& json_record(const CheckStepArgs*) {
  static const json::Record<CheckStepArgs> record{
      "CheckStepArgs",
      "",
      {json::required<zor_core::tools::args::LenientUnsigned>("index", &CheckStepArgs::index)}};
  return record;
}

struct ToolPayload {
  std::string name;
  // Holds arbitrary JSON. A default-constructed value is null, which is what an absent args leaves
  // here.
  nlohmann::json args;
};
inline const json::Record<ToolPayload>& json_record(const ToolPayload*) {
  static const json::Record<ToolPayload> record{
      "ToolPayload",
      "",
      {json::required("name", &ToolPayload::name), json::defaulted("args", &ToolPayload::args)}};
  return record;
}

// Reply-shaped records: lists that read null as empty, counts, nested records.
struct WireRespFunction {
  std::string name;
  std::string arguments;
};
// Both texts are defaulted, so an empty function object is accepted and gives two empty strings.
inline const json::Record<WireRespFunction>& json_record(const WireRespFunction*) {
  static const json::Record<WireRespFunction> record{
      "WireRespFunction",
      "",
      {json::defaulted("name", &WireRespFunction::name),
       json::defaulted("arguments", &WireRespFunction::arguments)}};
  return record;
}

struct WireRespToolCall {
  std::string id;
  WireRespFunction function;
};
// A default covers absence but not null: {} is a valid call, while {"id":null} is refused because
// a string is expected.
inline const json::Record<WireRespToolCall>& json_record(const WireRespToolCall*) {
  static const json::Record<WireRespToolCall> record{
      "WireRespToolCall",
      "",
      {json::defaulted("id", &WireRespToolCall::id),
       json::defaulted("function", &WireRespToolCall::function)}};
  return record;
}

struct WireRespMessage {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::vector<WireRespToolCall> tool_calls;
};
// tool_calls is a plain vector declared as optional, so that null or a missing member reads as an
// empty list. With defaulted, as for work_roots in the settings, null would be an error.
inline const json::Record<WireRespMessage>& json_record(const WireRespMessage*) {
  static const json::Record<WireRespMessage> record{
      "WireRespMessage",
      "",
      {json::optional("content", &WireRespMessage::content),
       json::optional("reasoning_content", &WireRespMessage::reasoning_content),
       json::optional("tool_calls", &WireRespMessage::tool_calls)}};
  return record;
}

struct WireChoice {
  WireRespMessage message;
  std::optional<std::string> finish_reason;
};
// message is the one required member on the path through a reply, so a choice of {} fails with a
// missing field, and a null message fails as a wrong type.
inline const json::Record<WireChoice>& json_record(const WireChoice*) {
  static const json::Record<WireChoice> record{
      "WireChoice",
      "",
      {json::required("message", &WireChoice::message),
       json::optional("finish_reason", &WireChoice::finish_reason)}};
  return record;
}

struct WireError {
  std::optional<std::string> message;
  std::optional<std::string> type;
  std::optional<std::string> code;
};
// Every member is optional, so {} is a valid error object. The types still hold: a numeric code
// such as 5 is refused, not turned into text.
inline const json::Record<WireError>& json_record(const WireError*) {
  static const json::Record<WireError> record{
      "WireError",
      "",
      {json::optional("message", &WireError::message), json::optional("type", &WireError::type),
       json::optional("code", &WireError::code)}};
  return record;
}

// The width of the member sets the accepted range: 4294967295 fits, while 4294967296 and -1 are
// refused as invalid values for u32.
struct WireUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
};
inline const json::Record<WireUsage>& json_record(const WireUsage*) {
  static const json::Record<WireUsage> record{
      "WireUsage",
      "",
      {json::optional("prompt_tokens", &WireUsage::prompt_tokens),
       json::optional("completion_tokens", &WireUsage::completion_tokens)}};
  return record;
}

struct WireResponse {
  std::vector<WireChoice> choices;
  std::optional<WireError> error;
  std::optional<WireUsage> usage;
};
// All three members may be missing, so {} reads as a reply without choices. The table's order also
// fixes the array form, in which the first element is the list of choices.
inline const json::Record<WireResponse>& json_record(const WireResponse*) {
  static const json::Record<WireResponse> record{"WireResponse",
                                                 "",
                                                 {json::optional("choices", &WireResponse::choices),
                                                  json::optional("error", &WireResponse::error),
                                                  json::optional("usage", &WireResponse::usage)}};
  return record;
}

// Settings-shaped: an alias, an init record whose defaults differ from T{}, u8 and u64 counts,
// maps, and a nested record with required fields.
struct Sound {
  std::string kind;
  // Used when a sound object is given without a preset. The other three members are required
  // there, so their initializers don't serve as defaults in reading.
  std::string preset = "ambient";
  std::string system;
  bool repeat = false;
};
// The name given here, not the C++ type's, appears in messages: "expected struct SoundSetting".
// The array form counts all four fields, and just preset may be passed over.
inline const json::Record<Sound>& json_record(const Sound*) {
  static const json::Record<Sound> record{
      "SoundSetting",
      "",
      {json::required("kind", &Sound::kind), json::defaulted("preset", &Sound::preset),
       json::required("system", &Sound::system), json::required("repeat", &Sound::repeat)}};
  return record;
}

struct MiniSettings {
  std::string theme;
  // Integers outside 0 to 255 are refused, not cut down, so 256 is an error. 14.0 is refused as
  // well, since a floating point number is not taken for an integer.
  std::uint8_t font_size = 0;
  std::uint64_t max_rounds = 0;
  std::unordered_map<std::string, std::string> runtime_paths;
  std::map<std::string, std::uint64_t> context_windows;
  std::optional<std::string> last_version;
  Sound sound;
  std::vector<std::string> work_roots;
};
// The record that reading starts from. Members not set here keep their plain initial values, for
// instance max_rounds at 0 and both maps empty. The sound is filled in full because its kind and
// system have no defaults of their own.
inline MiniSettings mini_settings_defaults() {
  MiniSettings s;
  s.theme = "dark";
  s.font_size = 14;
  s.sound = Sound{"off", "ambient", "SystemAsterisk", false};
  return s;
}
// The function passed last supplies the values of absent members and the defaults shown by the
// table. Adding an alias lets max_turns fill max_rounds; messages then still use the main name.
// json::U64 and json::Map<json::U64> are named explicitly to get the u64 wording in errors, as the
// type alone would give the other unsigned kind. The tests rely on the order of the fields, both
// for settings written as arrays and for lookups by index.
inline const json::Record<MiniSettings>& json_record(const MiniSettings*) {
  static const json::Record<MiniSettings> record{
      "Settings",
      "",
      {json::defaulted("theme", &MiniSettings::theme),
       json::defaulted("font_size", &MiniSettings::font_size),
       json::defaulted<json::U64>("max_rounds", &MiniSettings::max_rounds).alias("max_turns"),
       json::defaulted("runtime_paths", &MiniSettings::runtime_paths),
       json::defaulted<json::Map<json::U64>>("context_windows", &MiniSettings::context_windows),
       json::optional("last_version", &MiniSettings::last_version),
       json::defaulted("sound", &MiniSettings::sound),
       json::defaulted("work_roots", &MiniSettings::work_roots)},
      mini_settings_defaults};
  return record;
}

}  // namespace zor_sample
