/*
 * Looks up one member of a command's arguments and decodes it into Settings, turning each failure
 * into a single error text.
 */
#include "ipc/settings_arg.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "infra/settings/settings_codec.h"
#include "ipc/command_arg.h"

namespace tarn_agent::ipc {

zor_core::Result<infra::settings::Settings, std::string> read_save_settings_arg(
    std::string_view command, std::string_view key, const nlohmann::json* args) {
  auto member = find_arg(command, key, args);
  if (!member) return invalid_args_text(command, key, member.error());
  // A failed lookup and an absent member are separate outcomes, so both checks must come before
  // **member.
  if (!*member) return invalid_args_text(command, key, missing_key_text(command, key));
  auto settings = infra::settings::settings_from_borrowed_value(**member);
  if (!settings) return invalid_args_text(command, key, settings.error().display());
  return std::move(settings).value();
}

}  // namespace tarn_agent::ipc
