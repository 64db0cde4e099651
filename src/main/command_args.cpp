/*
 * Turns a command's payload into typed values by walking its list of ArgSpec, then hands them out
 * by key and kind. read_arguments stops at the first argument that fails and returns its error
 * text. On success it stores one ArgValue per spec in the same order, and CommandArgs::at relies
 * on that shared index.
 */
#include "main/command_args.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "ipc/command_arg.h"
#include "util/json/record.h"
#include "util/panic.h"

namespace tarn_agent::main {
namespace json = zor_core::json;

namespace {

// Kinds outside these two must be present in the payload, kJson, kRecord and kChoice included.
bool is_optional(ArgKind kind) {
  return kind == ArgKind::kOptionalText || kind == ArgKind::kOptionalFlag;
}

// The reason text of a value that is not of the wanted kind, or none when it is.
std::optional<std::string> read_text(const nlohmann::json& value, std::string& out) {
  json::JsonStatus status = json::Text::read(json::ValueIn::borrow(value), out);
  if (!status) return status.error().message;
  return std::nullopt;
}

std::optional<std::string> read_flag(const nlohmann::json& value, bool& out) {
  json::JsonStatus status = json::Bool::read(json::ValueIn::borrow(value), out);
  if (!status) return status.error().message;
  return std::nullopt;
}

// Choices read as the strict reader reads an enumeration of unit variants: a name, or an object
// whose only member is the name with null.
std::optional<std::string> read_choice(const ChoiceKind& choice, const nlohmann::json& value,
                                       std::string& out) {
  const nlohmann::json* data = nullptr;
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object()) {
    if (value.size() != 1) return json::invalid_value(json::kFoundMap, json::kExpectSingleKeyMap);
    name = value.begin().key();
    data = &value.begin().value();
  } else {
    return json::invalid_type(json::found_value(value), json::kExpectStringOrMap);
  }
  // The name is checked before the object's content, so an unknown name with a non-null value is
  // reported as an unknown variant. With a known name "a", {"a": null} is accepted and {"a": 1} is
  // an invalid type.
  const auto it = std::find(choice.names.begin(), choice.names.end(), name);
  if (it == choice.names.end()) {
    return json::unknown_variant(
        name, std::vector<std::string>(choice.names.begin(), choice.names.end()));
  }
  if (data && !data->is_null()) {
    return json::invalid_type(json::found_value(*data), json::kExpectUnit);
  }
  out = std::move(name);
  return std::nullopt;
}

}  // namespace

zor_core::Result<CommandArgs, std::string> read_arguments(
    std::string_view command, const std::vector<ArgSpec>& specs,
    const std::variant<nlohmann::json, ipc::Bytes>& payload) {
  std::vector<ArgValue> values;
  values.reserve(specs.size());
  const nlohmann::json* object = std::get_if<nlohmann::json>(&payload);
  for (const ArgSpec& spec : specs) {
    // Tested inside the loop, so a command with no specs accepts a byte payload.
    if (!object) return ipc::bytes_payload_text(command, spec.key);
    const nlohmann::json* value = nullptr;
    // JSON that is not an object, such as an array or null, leaves value null, so its arguments
    // count as missing.
    if (object->is_object()) {
      const auto it = object->find(std::string(spec.key));
      if (it != object->end()) value = &*it;
    }
    ArgValue out;
    if (!value) {
      if (!is_optional(spec.kind)) return ipc::missing_key_text(command, spec.key);
      // The empty value keeps values aligned with specs.
      values.push_back(std::move(out));
      continue;
    }
    std::optional<std::string> reason;
    switch (spec.kind) {
      case ArgKind::kText:
      case ArgKind::kOptionalText:
        // An explicit null for an optional argument gives the same empty value as an absent key.
        if (spec.kind == ArgKind::kOptionalText && value->is_null()) break;
        reason = read_text(*value, out.text.emplace());
        break;
      case ArgKind::kFlag:
      case ArgKind::kOptionalFlag:
        if (spec.kind == ArgKind::kOptionalFlag && value->is_null()) break;
        reason = read_flag(*value, out.flag.emplace());
        break;
      case ArgKind::kJson:
        // A JSON null is kept as a value here; only an absent key is an error.
        out.json = *value;
        break;
      case ArgKind::kRecord: {
        auto record = spec.record->read(*value);
        if (record) {
          out.record = std::move(record).value();
        } else {
          reason = record.error().display();
        }
        break;
      }
      case ArgKind::kChoice:
        reason = read_choice(*spec.choice, *value, out.choice);
        break;
    }
    if (reason) return ipc::invalid_args_text(command, spec.key, *reason);
    values.push_back(std::move(out));
  }
  // CommandArgs keeps the address of specs, so the caller's vector must outlive it.
  return CommandArgs(&specs, std::move(values));
}

ArgValue& CommandArgs::at(std::string_view key, ArgKind kind) {
  // Casting const away is sound because this overload runs only on a non-const CommandArgs.
  return const_cast<ArgValue&>(std::as_const(*this).at(key, kind));
}

const ArgValue& CommandArgs::at(std::string_view key, ArgKind kind) const {
  for (std::size_t i = 0; i < specs_->size(); ++i) {
    const ArgSpec& spec = (*specs_)[i];
    if (spec.key != key) continue;
    // The first spec with the key decides; a wrong kind goes to the panic, as an unknown key does.
    if (spec.kind != kind) break;
    return values_[i];
  }
  zor_core::panic(fmt::format("command argument `{}` asked for with a kind it does not have", key));
}

const std::string& CommandArgs::text(std::string_view key) const {
  // The dereference relies on read_arguments having filled text for each kText argument it
  // accepted.
  return *at(key, ArgKind::kText).text;
}

const std::optional<std::string>& CommandArgs::optional_text(std::string_view key) const {
  return at(key, ArgKind::kOptionalText).text;
}

bool CommandArgs::flag(std::string_view key) const { return *at(key, ArgKind::kFlag).flag; }

std::optional<bool> CommandArgs::optional_flag(std::string_view key) const {
  return at(key, ArgKind::kOptionalFlag).flag;
}

// Returns a mutable reference, so a caller can move the value out instead of copying it.
nlohmann::json& CommandArgs::json(std::string_view key) { return at(key, ArgKind::kJson).json; }

const std::string& CommandArgs::choice(std::string_view key) const {
  return at(key, ArgKind::kChoice).choice;
}

}  // namespace tarn_agent::main
