// The global settings in force: the record every reader copies. Its lock is held only to copy or
// replace the record, and through a save (settings_save.h) so that two saves never interleave.
#pragma once

#include <utility>

#include "infra/locked.h"
#include "infra/settings/settings.h"

namespace tarn_agent::app {

class GlobalSettings {
 public:
  explicit GlobalSettings(infra::settings::Settings settings = {})
      : current("settings lock", std::move(settings)) {}
  GlobalSettings(const GlobalSettings&) = delete;
  GlobalSettings& operator=(const GlobalSettings&) = delete;

  infra::Locked<infra::settings::Settings> current;
};

}  // namespace tarn_agent::app
