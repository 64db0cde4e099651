// Replacing the global settings as a whole (the settings screen's save, the agent's edit): the
// provider normalised, the MCP list checked, the update markers kept from the stored record,
// the file written and the memory replaced from the same record under the settings lock (the
// only lock held, and only for that), then, with no lock held, the sessions retired, the model in
// use set, and the client rebuilt and the MCP servers restarted only when their fields changed.
// Blocks while MCP servers restart.
#pragma once

#include <string>

#include "app/app_state.h"
#include "infra/settings/settings.h"
#include "util/result.h"

namespace tarn_agent::app {

// The first failing step's text; what earlier steps did stays done (after the write the file
// holds the new record even when the client rebuild fails).
zor_core::Result<void, std::string> save_global_settings(AppState& state,
                                                         infra::settings::Settings next);

}  // namespace tarn_agent::app
