// The agent's settings tools: read_settings gives the settings in force for the conversation
// (the global record, or its project's effective settings) as two-space-indented JSON;
// edit_settings merges a patch into the global record and saves it with the settings screen's
// procedure (save_global_settings), then sends settings:updated with the record now in force;
// edit_local_settings merges a patch into the project's settings.local.json, checked against
// the global settings, then lets the sessions go and restarts the project's MCP servers.
// Every failure is one text for the model. Reads the services on every call; holds only the
// project id. Thread-safe.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/host_traits.h"
#include "ipc/app_handle.h"
#include "session/turn_services.h"
#include "util/result.h"

namespace tarn_agent::session {

inline constexpr std::string_view kLocalSettingsWithoutProject =
    "この会話はプロジェクトに属していないため、プロジェクト設定は変更できません（アプリ全体の設定は"
    " edit_settings）";
inline constexpr std::string_view kLocalPatchNotObject = "settings patch must be a JSON object";

zor_core::agent::TextOrError read_settings_for_agent(const TurnServices& services,
                                                     const std::optional<std::string>& project_id);
zor_core::Result<void, std::string> edit_settings_for_agent(ipc::AppHandle& app,
                                                            const TurnServices& services,
                                                            const nlohmann::json& patch);
zor_core::Result<void, std::string> edit_project_settings_for_agent(
    const TurnServices& services, const std::optional<std::string>& project_id,
    const nlohmann::json& patch);

class SettingsAdapter final : public zor_core::agent::SettingsHost {
 public:
  SettingsAdapter(std::shared_ptr<ipc::AppHandle> app, const TurnServices& services,
                  std::optional<std::string> project_id)
      : app_(std::move(app)), services_(services), project_id_(std::move(project_id)) {}
  zor_core::agent::TextOrError settings_snapshot(std::stop_token stop) override;
  zor_core::Result<void, zor_core::agent::ErrorText> patch_settings(const nlohmann::json& patch,
                                                                    std::stop_token stop) override;
  zor_core::Result<void, zor_core::agent::ErrorText> patch_local_settings(
      const nlohmann::json& patch, std::stop_token stop) override;
  bool has_project() const override { return project_id_.has_value(); }

 private:
  const std::shared_ptr<ipc::AppHandle> app_;
  const TurnServices services_;
  const std::optional<std::string> project_id_;
};

}  // namespace tarn_agent::session
