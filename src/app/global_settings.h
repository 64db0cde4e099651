// The global settings in force: the record every reader copies. Its lock is held to copy or
// replace the record, and by a writer (a save, settings_save.h; an update marker; the first
// start's work root) through the write of settings.json as well, on purpose: the file and the
// record then change together and in one order, so two saves never interleave, an older record
// never lands on disk after a newer one, and a marker written meanwhile is never lost. It is one
// small file, written only on those few occasions, so a reader waits at most one such write.
// Nothing else waits under this lock: no store, no network, no folder scan (a runtime
// environment is built from a copy of runtime_paths); the only lock taken inside it is the
// settings file's own, for the write.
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
