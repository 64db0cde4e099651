#include "ipc/command_arg.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tarn_agent::ipc {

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

zor_core::Result<const nlohmann::json*, std::string> find_command_arg(std::string_view command,
                                                                      std::string_view key,
                                                                      const nlohmann::json* args) {
  if (args == nullptr) return zor_core::unexpected(bytes_payload_text(command, key));
  if (args->is_object()) {
    auto it = args->find(key);
    if (it != args->end()) return &*it;
  }
  return zor_core::unexpected(missing_key_text(command, key));
}

}  // namespace tarn_agent::ipc
