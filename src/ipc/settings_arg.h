// The save_settings argument read as a whole settings record (settings-probe reads a call this
// way).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "infra/settings/settings.h"
#include "util/result.h"

namespace tarn_agent::ipc {

// The member `key` of a command's argument object read as the whole record; args null stands
// for a call that carried a byte payload. Every failure is wrapped as
// "invalid args `{key}` for command `{command}`: {reason}" (ipc/command_arg.h). The argument
// object is left unchanged.
zor_core::Result<infra::settings::Settings, std::string> read_save_settings_arg(
    std::string_view command, std::string_view key, const nlohmann::json* args);

}  // namespace tarn_agent::ipc
