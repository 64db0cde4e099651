/*
 * Builds the default settings record from the member initialisers in settings.h, and apart from it
 * supplies the texts a settings reader substitutes for certain missing keys.
 */
#include "infra/settings/settings.h"

namespace tarn_agent::infra::settings {

Settings default_settings() {
  Settings settings;
  settings.sound_turn_end = default_sound_setting();
  settings.sound_approval = default_sound_setting();
  return settings;
}

SoundSetting default_sound_setting() { return SoundSetting{}; }

std::string default_provider() { return "opencode_go"; }
std::string default_left_view_fallback() { return "sessions"; }
std::string default_sound_preset() { return "ambient"; }

}  // namespace tarn_agent::infra::settings
