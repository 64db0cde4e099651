// The start option "--clear-keyring": every stored secret of the system is deleted and the
// process ends before anything else runs (no `.env`, no log, no window): with code 0 when every
// delete succeeded, else with code 1 after naming on standard error what was left and why.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "infra/data_paths.h"
#include "infra/secrets/credential_store.h"

namespace tarn_agent::app {

inline constexpr std::string_view kClearKeyringFlag = "--clear-keyring";

// True when an argument (the program path included) is exactly "--clear-keyring".
bool wants_clear_keyring(const std::vector<std::string_view>& args);

// A delete that failed: the secret's name (empty for the service-wide sweep) and the store's
// error text.
struct ClearKeyringFailure {
  std::string name;
  std::string reason;
  friend bool operator==(const ClearKeyringFailure&, const ClearKeyringFailure&) = default;
};

// Deletes the secret of every name the settings and the projects' files give (a failure is
// kept and the next name follows), then every other entry of the service. The settings are
// read without moving a broken file aside; the store is opened only to list the projects and
// only when its file exists (so nothing is created), and closed again; without it the projects'
// own names are left to the service-wide sweep. Prints and logs nothing; returns the failures.
std::vector<ClearKeyringFailure> clear_keyring(const infra::DataPaths& paths,
                                               infra::secrets::CredentialStore& credentials);

// The line standard error gets for one failure.
std::string clear_keyring_failure_line(const ClearKeyringFailure& failure);

}  // namespace tarn_agent::app
