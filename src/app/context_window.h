// The context window in force for a model: a positive user value in context_windows, else the
// outcome of one probe of the model server's /api/show per (URL, model) and run (a failure
// cached too), else the built-in table. Only a server the user named, or the local preset's
// address, is probed: hosted presets have no such endpoint. The probe sends no key and gives up
// after 3 seconds. Thread-safe; blocks the caller for the probe.
// A turn's requests are cut further to what the provider's refusals taught (agent/request_fit.h);
// context_window_in_force says which window that leaves.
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

// Where what a refusal taught of the model under these settings is kept.
LearnedWindowKey learned_window_key(const infra::settings::Settings& settings,
                                    std::string_view model);

// The window the requests to the model are cut to: the probe's, or the one the provider's
// refusals taught in this run where that is smaller (or the probe has none).
std::optional<std::uint64_t> context_window_in_force(ModelConnection& connection,
                                                     const infra::settings::Settings& settings,
                                                     std::string_view model);

}  // namespace tarn_agent::app
