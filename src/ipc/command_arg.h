// The one reader of a command's arguments: a JSON object of camelCase keys read into a typed
// record through the record's field table (key, kind, member), and the rejection texts every
// command shares. Both the application's commands and the window shell's own calls read with it.
//
// Declaring an argument record: a struct with a static fields() returning its table, keys in
// reading order:
//     struct StartTurnArgs {
//       std::string conv_id;
//       std::string text;
//       static const ipc::ArgFields<StartTurnArgs>& fields() {
//         static const ipc::ArgFields<StartTurnArgs> table{
//             ipc::arg::text("convId", &StartTurnArgs::conv_id),
//             ipc::arg::text("text", &StartTurnArgs::text)};
//         return table;
//       }
//     };
//
// Reading rules per kind (absent: the key is missing from the argument object):
//   text          absent: missing key; null or not a string: type error
//   optional text absent or null: no value; not a string: type error
//   flag          absent: missing key; null or not a boolean: type error
//   optional flag absent or null: no value; not a boolean: type error
//   optional count absent or null: no value; else a whole number of 0 to 2^32-1, as json::U32
//   JSON value    absent: missing key; any value (null included) is passed on
//   record        absent: missing key; otherwise the record's own reader decides
//   choice        absent: missing key; otherwise one of the choice's names, else its error
//   custom        absent or null: the member keeps its initial value; otherwise its reader
//                 decides (the shell's integers, filters and button labels)
// Keys are read in table order and the first failure is the rejection. An argument value that is
// JSON but not an object reads as an object without keys. Keys no field names are ignored.
// A byte payload fails at the first key, whatever its kind.
//
// Tables are immutable; reading is pure and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/call.h"
#include "util/json/error.h"
#include "util/json/record.h"
#include "util/result.h"

namespace tarn_agent::ipc {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);

enum class ArgKind {
  kText,
  kOptionalText,
  kFlag,
  kOptionalFlag,
  kOptionalCount,
  kJson,
  kRecord,
  kChoice,
  kCustom,
};

// A record argument's reader (the record's own codec): the value in, the record or the reader's
// error out.
template <typename T>
struct RecordReader {
  std::string_view name;  // "Settings"
  zor_core::Result<T, zor_core::json::JsonError> (*read)(const nlohmann::json& value);
};

// A choice argument: the names it accepts, in their order.
struct ChoiceKind {
  std::string_view name;  // "PackageManager"
  std::vector<std::string_view> names;
};

// A present value read into the record; the reason text when it is not of the field's kind.
template <typename R>
using ArgRead = std::function<std::optional<std::string>(const nlohmann::json& value, R& out)>;

template <typename R>
struct ArgField {
  std::string_view key;  // camelCase, as the page sends it
  ArgKind kind = ArgKind::kText;
  std::string_view type_name;  // a record's or a choice's name, else empty
  ArgRead<R> read;
  const zor_core::json::Kind* record = nullptr;  // a record's kind, when it has a table
  const ChoiceKind* choice = nullptr;
};

template <typename R>
using ArgFields = std::vector<ArgField<R>>;

// The readers of one value per kind, shared by the field factories below.
std::optional<std::string> read_text_value(const nlohmann::json& value, std::string& out);
std::optional<std::string> read_flag_value(const nlohmann::json& value, bool& out);
std::optional<std::string> read_count_value(const nlohmann::json& value, std::uint32_t& out);
// Choices read as the strict reader reads an enumeration of unit variants: a name, or an object
// whose only member is the name with null.
std::optional<std::string> read_choice_value(const ChoiceKind& choice, const nlohmann::json& value,
                                             std::string& out);

// The value under key in the argument object (object null: a byte payload), or null when absent.
// Fails with the bytes-payload text only.
zor_core::Result<const nlohmann::json*, std::string> find_arg(std::string_view command,
                                                              std::string_view key,
                                                              const nlohmann::json* object);

// Whether an absent (or, for optional kinds, null) value leaves the member as it is.
bool arg_may_be_absent(ArgKind kind);

// Reads the arguments for the fields in order into a fresh R; the first failure's rejection
// text. object null stands for a call that carried a byte payload.
template <typename R>
zor_core::Result<R, std::string> read_args(std::string_view command, const ArgFields<R>& fields,
                                           const nlohmann::json* object) {
  R out{};
  for (const ArgField<R>& field : fields) {
    TRY(const nlohmann::json* value, find_arg(command, field.key, object));
    const bool may_be_absent = arg_may_be_absent(field.kind);
    if (!value && !may_be_absent) return missing_key_text(command, field.key);
    if (!value || (may_be_absent && value->is_null())) continue;
    if (auto reason = field.read(*value, out)) {
      return invalid_args_text(command, field.key, *reason);
    }
  }
  return out;
}

template <typename R>
zor_core::Result<R, std::string> read_args(std::string_view command, const ArgFields<R>& fields,
                                           const std::variant<nlohmann::json, Bytes>& payload) {
  return read_args(command, fields, std::get_if<nlohmann::json>(&payload));
}

// The field factories: key, then the member the value goes to.
namespace arg {

template <typename R>
ArgField<R> text(std::string_view key, std::string R::*member) {
  return {key, ArgKind::kText, {}, [member](const nlohmann::json& value, R& out) {
            return read_text_value(value, out.*member);
          }};
}

template <typename R>
ArgField<R> optional_text(std::string_view key, std::optional<std::string> R::*member) {
  return {key, ArgKind::kOptionalText, {}, [member](const nlohmann::json& value, R& out) {
            return read_text_value(value, (out.*member).emplace());
          }};
}

template <typename R>
ArgField<R> flag(std::string_view key, bool R::*member) {
  return {key, ArgKind::kFlag, {}, [member](const nlohmann::json& value, R& out) {
            return read_flag_value(value, out.*member);
          }};
}

template <typename R>
ArgField<R> optional_flag(std::string_view key, std::optional<bool> R::*member) {
  return {key, ArgKind::kOptionalFlag, {}, [member](const nlohmann::json& value, R& out) {
            return read_flag_value(value, (out.*member).emplace());
          }};
}

template <typename R>
ArgField<R> optional_count(std::string_view key, std::optional<std::uint32_t> R::*member) {
  return {key, ArgKind::kOptionalCount, {}, [member](const nlohmann::json& value, R& out) {
            return read_count_value(value, (out.*member).emplace());
          }};
}

template <typename R>
ArgField<R> json_value(std::string_view key, nlohmann::json R::*member) {
  return {key,
          ArgKind::kJson,
          {},
          [member](const nlohmann::json& value, R& out) -> std::optional<std::string> {
            out.*member = value;
            return std::nullopt;
          }};
}

template <typename R, typename T>
ArgField<R> record(std::string_view key, const RecordReader<T>& reader, T R::*member) {
  ArgField<R> field{
      key, ArgKind::kRecord, reader.name,
      [&reader, member](const nlohmann::json& value, R& out) -> std::optional<std::string> {
        auto read = reader.read(value);
        if (!read) return read.error().display();
        out.*member = std::move(read).value();
        return std::nullopt;
      }};
  if constexpr (zor_core::json::DeclaredRecord<T>)
    field.record = &zor_core::json::RecordOf<T>::kind();
  return field;
}

template <typename R>
ArgField<R> choice(std::string_view key, const ChoiceKind& kind, std::string R::*member) {
  return {key,
          ArgKind::kChoice,
          kind.name,
          [&kind, member](const nlohmann::json& value, R& out) {
            return read_choice_value(kind, value, out.*member);
          },
          nullptr,
          &kind};
}

template <typename R>
ArgField<R> custom(std::string_view key, ArgRead<R> read) {
  return {key, ArgKind::kCustom, {}, std::move(read)};
}

}  // namespace arg

}  // namespace tarn_agent::ipc
