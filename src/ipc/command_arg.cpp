/*
 * Finds one argument in a call's JSON object, reads it as a plain C++ value and words the
 * rejection when that fails. The read_args template drives it: find_arg fetches the value,
 * arg_may_be_absent decides whether a missing or null one is skipped, and a read function reports
 * a reason that invalid_args_text wraps. A read function returns nullopt for success, so a
 * returned string means failure.
 */
#include "ipc/command_arg.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/json/record.h"

namespace tarn_agent::ipc {
namespace json = zor_core::json;

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::optional<std::string> read_text_value(const nlohmann::json& value, std::string& out) {
  json::JsonStatus status = json::Text::read(json::ValueIn::borrow(value), out);
  if (!status) return status.error().message;
  return std::nullopt;
}

std::optional<std::string> read_flag_value(const nlohmann::json& value, bool& out) {
  json::JsonStatus status = json::Bool::read(json::ValueIn::borrow(value), out);
  if (!status) return status.error().message;
  return std::nullopt;
}

std::optional<std::string> read_count_value(const nlohmann::json& value, std::uint32_t& out) {
  json::JsonStatus status = json::U32::read(json::ValueIn::borrow(value), out);
  if (!status) return status.error().message;
  return std::nullopt;
}

std::optional<std::string> read_choice_value(const ChoiceKind& choice, const nlohmann::json& value,
                                             std::string& out) {
  // Stays null for the plain string form, so "a" and {"a": null} go through the same name lookup
  // below.
  const nlohmann::json* data = nullptr;
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object()) {
    // Must come before begin() is dereferenced, which is undefined for an empty object. Both {}
    // and an object of two members end here.
    if (value.size() != 1) return json::invalid_value(json::kFoundMap, json::kExpectSingleKeyMap);
    name = value.begin().key();
    data = &value.begin().value();
  } else {
    return json::invalid_type(json::found_value(value), json::kExpectStringOrMap);
  }
  const auto it = std::find(choice.names.begin(), choice.names.end(), name);
  if (it == choice.names.end()) {
    return json::unknown_variant(
        name, std::vector<std::string>(choice.names.begin(), choice.names.end()));
  }
  // The name is checked first, so an unknown name with a non-null value is reported as an unknown
  // variant, not as a type error.
  if (data && !data->is_null()) {
    return json::invalid_type(json::found_value(*data), json::kExpectUnit);
  }
  // Written only after the checks have passed; on failure out keeps its old value.
  out = std::move(name);
  return std::nullopt;
}

zor_core::Result<const nlohmann::json*, std::string> find_arg(std::string_view command,
                                                              std::string_view key,
                                                              const nlohmann::json* object) {
  // Comes before any lookup, so a byte payload fails even for an optional field.
  if (object == nullptr) return bytes_payload_text(command, key);
  if (!object->is_object()) return nullptr;
  const auto it = object->find(key);
  if (it == object->end()) return nullptr;
  // Points into the caller's object, so it is valid only while that object lives and the member
  // stays in place.
  return &*it;
}

// Read_args also uses this to skip an explicit null, so an optional reader's emplace is not
// reached and the member stays empty. kJson is not listed, so its null is passed on as a value.
bool arg_may_be_absent(ArgKind kind) {
  return kind == ArgKind::kOptionalText || kind == ArgKind::kOptionalFlag ||
         kind == ArgKind::kOptionalCount || kind == ArgKind::kCustom;
}

}  // namespace tarn_agent::ipc
