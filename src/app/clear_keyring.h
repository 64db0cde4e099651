// The start option "--clear-keyring": every stored secret of the system is deleted and the
// process ends with code 0 before anything else runs (no `.env`, no log, no window).
#pragma once

#include <string_view>
#include <vector>

#include "infra/data_paths.h"
#include "infra/secrets/credential_store.h"

namespace tarn_agent::app {

inline constexpr std::string_view kClearKeyringFlag = "--clear-keyring";

// True when an argument (the program path included) is exactly "--clear-keyring".
bool wants_clear_keyring(const std::vector<std::string_view>& args);

// Deletes the secret of every name the settings and the projects' files give (failures
// ignored, the next name follows), then every other entry of the service. The settings are
// read without moving a broken file aside; the store is opened only to list the projects and
// only when its file exists (so nothing is created), and closed again; without it the projects'
// own names are left to the service-wide sweep. Prints and logs nothing.
void clear_keyring(const infra::DataPaths& paths, infra::secrets::CredentialStore& credentials);

}  // namespace tarn_agent::app
