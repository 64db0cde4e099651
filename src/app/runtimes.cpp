/*
 * Turns an empty try_take on the package job lock into an error, and otherwise moves the hold to
 * the caller.
 */
#include "app/runtimes.h"

#include <utility>

namespace tarn_agent::app {

zor_core::Result<infra::TryLock::Held, std::string> take_package_job(Runtimes& runtimes) {
  std::optional<infra::TryLock::Held> held = runtimes.package_job_lock.try_take();
  if (!held) return std::string(kPackageJobBusy);
  return std::move(*held);
}

}  // namespace tarn_agent::app
