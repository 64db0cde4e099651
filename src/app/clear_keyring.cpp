/*
 * Deletes the stored secrets in two passes over one credential store. The first takes names one at
 * a time, from the settings and from the projects listed in the database; the second sweeps what
 * remains. Both passes add to one failure list, so a failed delete does not stop the ones after
 * it. A separate function turns each entry of that list into a line of text.
 */
#include "app/clear_keyring.h"

#include <filesystem>
#include <system_error>

#include "infra/secrets/secrets.h"
#include "infra/settings/local_settings.h"
#include "infra/settings/settings_file.h"
#include "store/db.h"
#include "store/projects.h"

namespace tarn_agent::app {
namespace {

namespace secrets = infra::secrets;

std::vector<secrets::ProjectSecretNames> project_names(const infra::DataPaths& paths) {
  std::vector<secrets::ProjectSecretNames> names;
  const std::filesystem::path db = paths.store_db_path();
  std::error_code error;
  // With an error_code the check does not throw: a path that cannot be queried gives no names,
  // just as a missing file does.
  if (!std::filesystem::is_regular_file(db, error)) return names;
  auto store = zor_core::store::open_store_at(db);
  if (!store) return names;
  auto projects = zor_core::store::all_projects(*store);
  if (!projects) return names;
  for (auto& found : infra::settings::project_secret_names(*projects)) {
    names.push_back({std::move(found.project_id), std::move(found.secret_keys),
                     std::move(found.mcp_secret_env)});
  }
  return names;  // the store closes here
}

}  // namespace

bool wants_clear_keyring(const std::vector<std::string_view>& args) {
  for (std::string_view arg : args) {
    if (arg == kClearKeyringFlag) return true;
  }
  return false;
}

std::vector<ClearKeyringFailure> clear_keyring(const infra::DataPaths& paths,
                                               secrets::CredentialStore& credentials) {
  std::vector<ClearKeyringFailure> failures;
  const auto settings = infra::settings::load_settings_from(paths.settings_json_path(),
                                                            infra::settings::LoadMode::kReadOnly);
  for (const std::string& name : secrets::all_secret_names(settings, project_names(paths))) {
    if (auto removed = secrets::remove_secret(credentials, name); !removed) {
      failures.push_back({name, removed.error().display()});
    }
  }
  // Runs even when deletes by name have failed. Its failure carries an empty name, which is how
  // clear_keyring_failure_line picks the wording without a name.
  if (auto swept = secrets::remove_all_secrets(credentials); !swept) {
    failures.push_back({"", swept.error().display()});
  }
  return failures;
}

std::string clear_keyring_failure_line(const ClearKeyringFailure& failure) {
  if (failure.name.empty()) {
    return "tarn-agent: 残りのシークレットを削除できませんでした: " + failure.reason;
  }
  return "tarn-agent: シークレット " + failure.name + " を削除できませんでした: " + failure.reason;
}

}  // namespace tarn_agent::app
