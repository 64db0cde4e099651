// The rejection texts of a command's arguments, shared by every command so that a missing or
// unreadable argument is reported the same way. A command's arguments are one JSON object of
// camelCase keys; a call may instead carry a byte payload, which no argument reads.
// Pure, thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarn_agent::ipc {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);

// The value of `key` in the argument object (args null: a byte payload). Fails with the
// missing-key or bytes-payload text, not yet wrapped. The returned pointer points into args.
zor_core::Result<const nlohmann::json*, std::string> find_command_arg(std::string_view command,
                                                                      std::string_view key,
                                                                      const nlohmann::json* args);

}  // namespace tarn_agent::ipc
