// The context window in force for a model: a positive user value in context_windows, else the
// outcome of one probe of the model server's /api/show per (URL, model) and run (a failure
// cached too), else the built-in table. Only a server the user named, or the local preset's
// address, is probed: hosted presets have no such endpoint. The probe sends no key and gives up
// after 3 seconds. Thread-safe; blocks the caller for the probe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/model_connection.h"
#include "infra/settings/settings.h"

namespace tarn_agent::app {

inline constexpr std::chrono::seconds kContextProbeLimit{3};

std::optional<std::uint64_t> probe_context_window(ModelConnection& connection,
                                                  const infra::settings::Settings& settings,
                                                  std::string_view model);

}  // namespace tarn_agent::app
