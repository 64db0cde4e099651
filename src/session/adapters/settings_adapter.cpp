/*
 * Gives the agent the settings as text and takes its patches to the global record or to one
 * project's overrides. SettingsAdapter adds the turn's services and project id; the two edits fail
 * with plain strings, which as_error_text wraps for the agent. Reading masks environment values,
 * and the global edit undoes the mask against the current record, so text the model has read can
 * come back in a patch. The project edit itself retires the sessions and reconnects the project's
 * MCP servers.
 */
#include "session/adapters/settings_adapter.h"

#include "app/global_settings.h"
#include "app/settings_save.h"
#include "infra/settings/local_settings.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/settings_file.h"
#include "ipc/event_payloads.h"
#include "session/sessions.h"
#include "store/projects.h"

namespace tarn_agent::session {

namespace cfg = infra::settings;
using zor_core::agent::ErrorText;

namespace {

zor_core::Result<void, ErrorText> as_error_text(const zor_core::Result<void, std::string>& done) {
  if (!done) return ErrorText{done.error()};
  return {};
}

// The same services as a turn holds them.
app::SettingsSaveTargets save_targets(const TurnServices& services) {
  // Filled by position, so the order must follow SettingsSaveTargets. services.credentials has to
  // be set, and the callback refers to the sessions, so it must not outlive them.
  return {services.paths,
          services.settings,
          services.model,
          *services.credentials,
          [&sessions = services.sessions] { retire_sessions(sessions); },
          services.mcp,
          services.workspace,
          services.trust};
}

}  // namespace

zor_core::agent::TextOrError read_settings_for_agent(const TurnServices& services,
                                                     const std::optional<std::string>& project_id) {
  cfg::Settings settings = services.settings.copy();
  if (project_id) {
    auto project = zor_core::store::project_by_id(*services.store, *project_id);
    if (!project) return ErrorText{project.error().display()};
    auto effective = cfg::effective_root_settings(services.paths, settings, project->root_path);
    if (!effective) return ErrorText{effective.error()};
    settings = std::move(effective.value());
  }
  // Environment values may hold tokens: the model sees them masked.
  return cfg::write_settings_json(cfg::with_env_values_masked(settings),
                                  zor_core::json::JsonForm::kPretty);
}

zor_core::Result<void, std::string> edit_settings_for_agent(ipc::AppHandle& app,
                                                            const TurnServices& services,
                                                            const nlohmann::json& patch) {
  const cfg::Settings current = services.settings.copy();
  TRY(cfg::Settings merged, cfg::merge_settings_json(current, patch));
  // Must run before the save: a value the model sent back masked is restored from current, the
  // same copy the patch was merged into; otherwise the mask itself would be stored.
  cfg::keep_masked_env_values(merged, current);
  TRY_VOID(app::save_global_settings(save_targets(services), std::move(merged)));
  // Reads the record again because merged was moved into the save; a failed save returns above, so
  // no event is sent for it.
  ipc::emit_event(app, ipc::kSettingsUpdatedEvent,
                  ipc::settings_updated_payload(services.settings.copy()));
  return {};
}

zor_core::Result<void, std::string> edit_project_settings_for_agent(
    const TurnServices& services, const std::optional<std::string>& project_id,
    const nlohmann::json& patch) {
  if (!project_id) return std::string(kLocalSettingsWithoutProject);
  auto project = zor_core::store::project_by_id(*services.store, *project_id);
  if (!project) return project.error().display();
  const cfg::Settings global = services.settings.copy();
  TRY(nlohmann::json overrides, cfg::load_local_settings(project->root_path, global));
  if (!patch.is_object()) return std::string(kLocalPatchNotObject);
  // Replaces whole top-level keys: {"a": {"x": 1, "y": 2}} patched with {"a": {"x": 3}} becomes
  // {"a": {"x": 3}}, and y is gone. Keys not in the patch stay.
  for (const auto& [key, value] : patch.items()) overrides[key] = value;
  TRY_VOID(cfg::store_project_overrides(services.trust, project->root_path, global, overrides,
                                        cfg::ProjectSave::kAgent));
  // Comes only after a successful save, so a refused patch leaves the sessions and MCP servers as
  // they were.
  retire_sessions(services.sessions);
  app::reconnect_mcp_servers(services.mcp, *project_id);
  return {};
}

zor_core::agent::TextOrError SettingsAdapter::settings_snapshot(std::stop_token) {
  return read_settings_for_agent(services_, project_id_);
}

zor_core::Result<void, ErrorText> SettingsAdapter::patch_settings(const nlohmann::json& patch,
                                                                  std::stop_token) {
  return as_error_text(edit_settings_for_agent(*app_, services_, patch));
}

zor_core::Result<void, ErrorText> SettingsAdapter::patch_local_settings(const nlohmann::json& patch,
                                                                        std::stop_token) {
  return as_error_text(edit_project_settings_for_agent(services_, project_id_, patch));
}

}  // namespace tarn_agent::session
