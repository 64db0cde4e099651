// The update notice, the release notes and the changelog: the changelog published beside the
// updater manifest, whether the release notes of the running version are due, and one desktop
// notification per newly available version. The recording steps hold the settings lock across
// the settings file write, so the file is written from one consistent record; a failed save
// keeps the new value in memory and replies the save's text.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/global_settings.h"
#include "commands/command.h"
#include "infra/settings/settings.h"
#include "infra/settings/trust_record.h"
#include "ipc/app_handle.h"
#include "util/result.h"

namespace tarn_agent::commands::update {

inline constexpr std::string_view kNoAddress = "配信元の URL を特定できませんでした";
inline constexpr std::string_view kHttpStatus = "取得できませんでした（HTTP {}）";
inline constexpr std::string_view kUpdateBody =
    "新しいバージョン v{} があります。設定の「このアプリについて」から更新できます。";
inline constexpr std::string_view kNotificationTitle = "tarn-agent";
// The changelog is fetched by itself at the first start after an update, so a bad or hostile
// host must not hold memory or a worker: a changelog is some hundred kilobytes, and it comes
// within a minute or not at all.
struct ChangelogLimits {
  size_t body_limit = 4 * 1024 * 1024;
  std::chrono::milliseconds timeout{60'000};  // the whole fetch, redirects included
};

// <folder of the first updater endpoint>/CHANGELOG.md, or nullopt when the configuration has no
// usable endpoint.
std::optional<std::string> changelog_address(const nlohmann::json& app_config);

// One GET of the changelog address; the body as received. The errors: kNoAddress, the HTTP
// status text, a body longer than the limit, or libcurl's own text (no connection, the time
// limit, reading, a stop).
zor_core::Result<std::string, std::string> fetch_changelog(const nlohmann::json& app_config,
                                                           std::stop_token stop = {},
                                                           const ChangelogLimits& limits = {});

// The settings these commands read and record, and the writer of their file.
struct SettingsSlot {
  app::GlobalSettings& settings;
  std::function<zor_core::Result<void, std::string>(const infra::settings::Settings&)> save;
};

zor_core::Result<void, std::string> remember_release_notes_version(SettingsSlot& slot,
                                                                   std::string_view version);
// The running version when its notes are due, else nullopt; a first start records the version.
zor_core::Result<std::optional<std::string>, std::string> release_notes_target(
    SettingsSlot& slot, std::string_view running_version);
zor_core::Result<void, std::string> mark_release_notes_seen(SettingsSlot& slot,
                                                            std::string_view running_version);
// true when the version was announced now (a notification shown when notifications are on),
// false when it had been announced before.
zor_core::Result<bool, std::string> notify_update_available(SettingsSlot& slot, ipc::AppHandle& app,
                                                            std::string_view version);

// The table's bodies.
struct VersionArgs {
  std::string version;
  static const ArgFields<VersionArgs>& fields() {
    static const ArgFields<VersionArgs> table{arg::text("version", &VersionArgs::version)};
    return table;
  }
};

// Every failure of these bodies (the network, the settings file) is a fault.
Reply<std::string> fetch_changelog_body();
Reply<std::optional<std::string>> release_notes_target_body(infra::settings::TrustRecord& trust,
                                                            app::GlobalSettings& settings);
Reply<void> mark_release_notes_seen_body(infra::settings::TrustRecord& trust,
                                         app::GlobalSettings& settings);
Reply<bool> notify_update_available_body(const CommandContext& context,
                                         infra::settings::TrustRecord& trust,
                                         app::GlobalSettings& settings, const VersionArgs& args);

// The global settings in force, saved to the settings file of trust.paths().
SettingsSlot global_settings_slot(infra::settings::TrustRecord& trust,
                                  app::GlobalSettings& settings);

}  // namespace tarn_agent::commands::update
