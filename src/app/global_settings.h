// The global settings in force: the record every reader copies. Its lock is held to copy or
// read the record and to replace it, and by a writer in update() (a save, settings_save.h; an
// update marker; the first start's work root) through the write of settings.json as well, on
// purpose: the file and the record then change together and in one order, so two saves never
// interleave, an older record never lands on disk after a newer one, and a marker written
// meanwhile is never lost. It is one small file, written only on those few occasions, so a
// reader waits at most one such write. Nothing else waits under this lock: no store, no
// network, no folder scan (a runtime environment is built from a copy of runtime_paths); the
// only lock taken inside it is the settings file's own, for the write.
#pragma once

#include <utility>

#include "infra/locked.h"
#include "infra/settings/settings.h"

namespace tarn_agent::app {

class GlobalSettings {
 public:
  explicit GlobalSettings(infra::settings::Settings settings = {})
      : current_("settings lock", std::move(settings)) {}
  GlobalSettings(const GlobalSettings&) = delete;
  GlobalSettings& operator=(const GlobalSettings&) = delete;

  // A copy of the whole record, to work from outside the lock.
  infra::settings::Settings copy() const { return current_.copy(); }

  // What fn(const Settings&) takes from the record under the lock, a few fields without copying
  // the rest; returned by value, so nothing refers into the record after the lock is let go.
  template <typename Fn>
  auto read(Fn&& fn) const {
    return current_.with(
        [&](const infra::settings::Settings& settings) { return std::forward<Fn>(fn)(settings); });
  }

  // Puts `settings` in as the record; nothing is written to disk.
  void replace(infra::settings::Settings settings) { current_.replace(std::move(settings)); }

  // Runs fn(Settings&) under the lock and returns what it returns: a change to the record, and
  // for the writers named above the write of settings.json with it.
  template <typename Fn>
  decltype(auto) update(Fn&& fn) {
    return current_.with(std::forward<Fn>(fn));
  }

 private:
  // Mutable so that the readers, which take the lock, need no writable record.
  mutable infra::Locked<infra::settings::Settings> current_;
};

}  // namespace tarn_agent::app
