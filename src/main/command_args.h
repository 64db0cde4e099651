// The arguments of a command call: the kinds a command table entry names for its keys, and the
// reading of one call's argument value into them.
//
// Reading rules per kind (absent: the key is missing from the argument object):
//   text          absent: missing key; null or not a string: type error
//   optional text absent or null: no value; not a string: type error
//   flag          absent: missing key; null or not a boolean: type error
//   optional flag absent or null: no value; not a boolean: type error
//   JSON value    absent: missing key; any value (null included) is passed on
//   record        absent: missing key; otherwise the record's own reader decides
//   choice        absent: missing key; otherwise one of the choice's names, else its error
// Keys are read in table order and the first failure is the rejection. An argument value that is
// JSON but not an object reads as an object without keys. Keys no entry names are ignored.
// A byte payload fails at the first key, whatever its kind.
//
// Tables of kinds are immutable; reading is pure and thread-safe.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ipc/call.h"
#include "util/json/error.h"
#include "util/result.h"

namespace tarn_agent::main {

enum class ArgKind {
  kText,
  kOptionalText,
  kFlag,
  kOptionalFlag,
  kJson,
  kRecord,
  kChoice,
};

// A record argument's reader (the record's own codec): the value in, the record (in an any) or
// the reader's message out.
struct RecordKind {
  std::string_view name;  // "Settings"
  zor_core::Result<std::any, zor_core::json::JsonError> (*read)(const nlohmann::json& value);
};

// A choice argument: the names it accepts, in their order.
struct ChoiceKind {
  std::string_view name;  // "PackageManager"
  std::vector<std::string_view> names;
};

struct ArgSpec {
  std::string_view key;  // camelCase, as the page sends it
  ArgKind kind = ArgKind::kText;
  const RecordKind* record = nullptr;  // kRecord
  const ChoiceKind* choice = nullptr;  // kChoice
};

// The value of one read argument; which member holds it follows the kind.
struct ArgValue {
  std::optional<std::string> text;  // kText (always set), kOptionalText
  std::optional<bool> flag;         // kFlag (always set), kOptionalFlag
  nlohmann::json json;              // kJson
  std::any record;                  // kRecord
  std::string choice;               // kChoice: the name, as one of the choice's names
};

// One call's arguments, looked up by key. Asking for a key the entry does not name, or for the
// wrong kind, is a fault of the table and ends the process.
class CommandArgs {
 public:
  CommandArgs(const std::vector<ArgSpec>* specs, std::vector<ArgValue> values)
      : specs_(specs), values_(std::move(values)) {}

  const std::string& text(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  // Moved out by the body if it wants.
  nlohmann::json& json(std::string_view key);
  const std::string& choice(std::string_view key) const;
  template <typename T>
  T& record(std::string_view key) {
    return std::any_cast<T&>(at(key, ArgKind::kRecord).record);
  }

 private:
  ArgValue& at(std::string_view key, ArgKind kind);
  const ArgValue& at(std::string_view key, ArgKind kind) const;

  const std::vector<ArgSpec>* specs_;
  std::vector<ArgValue> values_;
};

// Reads the call's payload for the keys in order; the first failure's rejection text (the texts
// of ipc/command_arg.h).
zor_core::Result<CommandArgs, std::string> read_arguments(
    std::string_view command, const std::vector<ArgSpec>& specs,
    const std::variant<nlohmann::json, ipc::Bytes>& payload);

}  // namespace tarn_agent::main
