// The page's update calls over the updater, run on the worker pool: the check replies the update
// it found ({version, body, currentVersion, date}) or null and remembers it; the installation
// takes that update, reports the download to the calling page as "Started" {contentLength},
// "Progress" {chunkLength} and "Finished" events, verifies and installs it, replies null and then
// calls `installed`, which ends the program into the new version (the desktop restarts itself).
// Failures are replied as texts; a refused update leaves the install folder and the program as
// they were. Thread-safe.
#pragma once

#include <functional>

#include "infra/updater/updater.h"
#include "infra/worker_pool.h"
#include "platform/shell_services.h"

namespace tarn_agent::platform {

inline constexpr const char* kNoUpdateFound = "no update has been found";

// Fills services.check_update and services.install_update. `runtime` must outlive `services`.
void attach_updater(ShellServices& services, infra::WorkerPool& runtime,
                    infra::updater::UpdaterConfig config, std::function<void()> installed);

// The endpoints and key of an application configuration
// ({"plugins": {"updater": {"endpoints", "pubkey"}}}); what is missing stays empty.
infra::updater::UpdaterConfig updater_config_from(const nlohmann::json& app_config);

}  // namespace tarn_agent::platform
