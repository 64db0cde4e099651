#include "commands/update/update_commands.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "infra/app_config.h"
#include "infra/settings/settings_file.h"
#include "infra/web/web_fetch.h"
#include "program/app_state.h"
#include "util/json_write.h"

namespace tarn_agent::commands::update {
namespace {

size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

std::optional<std::string> changelog_address(const nlohmann::json& app_config) {
  if (!app_config.is_object()) return std::nullopt;
  const auto plugins = app_config.find("plugins");
  if (plugins == app_config.end() || !plugins->is_object()) return std::nullopt;
  const auto updater = plugins->find("updater");
  if (updater == plugins->end() || !updater->is_object()) return std::nullopt;
  const auto endpoints = updater->find("endpoints");
  if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty())
    return std::nullopt;
  const nlohmann::json& first = endpoints->front();
  if (!first.is_string()) return std::nullopt;
  const std::string& endpoint = first.get_ref<const std::string&>();
  const size_t slash = endpoint.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == endpoint.size()) return std::nullopt;
  return endpoint.substr(0, slash) + "/CHANGELOG.md";
}

zor_core::Result<std::string, std::string> fetch_changelog(const nlohmann::json& app_config,
                                                           std::chrono::seconds idle_limit) {
  const std::optional<std::string> address = changelog_address(app_config);
  if (!address) return std::string(kNoAddress);
  CURL* curl = curl_easy_init();
  if (!curl) return std::string(curl_easy_strerror(CURLE_FAILED_INIT));
  std::string body;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, address->c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // A release host may move its files; every hop stays on http or https, as many as a fetched
  // page may take.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(infra::web::kFetchRedirectLimit));
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // No overall limit, as a large changelog may take its time; a server that stops sending ends
  // the request instead of holding a worker for ever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(idle_limit.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(idle_limit.count()));
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) {
    return std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(result));
  }
  if (status < 200 || status > 299) return fmt::format(fmt::runtime(kHttpStatus), status);
  // A bare text would be taken as the error: fill the value in place.
  zor_core::Result<std::string, std::string> text;
  *text = std::move(body);
  return text;
}

zor_core::Result<void, std::string> remember_release_notes_version(SettingsSlot& slot,
                                                                   std::string_view version) {
  return slot.settings.update([&](infra::settings::Settings& settings) {
    settings.last_seen_release_notes_version = std::string(version);
    return slot.save(settings);
  });
}

zor_core::Result<std::optional<std::string>, std::string> release_notes_target(
    SettingsSlot& slot, std::string_view running_version) {
  const std::optional<std::string> seen =
      slot.settings.read([](const infra::settings::Settings& settings) {
        return settings.last_seen_release_notes_version;
      });
  if (!seen) {
    TRY_VOID(remember_release_notes_version(slot, running_version));
    return std::optional<std::string>{};
  }
  if (*seen == running_version) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(running_version));
}

zor_core::Result<void, std::string> mark_release_notes_seen(SettingsSlot& slot,
                                                            std::string_view running_version) {
  return remember_release_notes_version(slot, running_version);
}

zor_core::Result<bool, std::string> notify_update_available(SettingsSlot& slot, ipc::AppHandle& app,
                                                            std::string_view version) {
  struct Seen {
    bool announced;
    bool enabled;
  };
  const Seen seen = slot.settings.read([&](const infra::settings::Settings& settings) {
    return Seen{settings.last_notified_update_version == version, settings.notifications_enabled};
  });
  if (seen.announced) return false;
  if (seen.enabled) {
    // A notification that cannot be shown does not change the reply.
    (void)app.show_desktop_notification(kNotificationTitle,
                                        fmt::format(fmt::runtime(kUpdateBody), version));
  }
  TRY_VOID(slot.settings.update([&](infra::settings::Settings& settings) {
    settings.last_notified_update_version = std::string(version);
    return slot.save(settings);
  }));
  return true;
}

SettingsSlot global_settings_slot(infra::settings::TrustRecord& trust,
                                  app::GlobalSettings& settings) {
  return SettingsSlot{settings, [&trust](const infra::settings::Settings& record) {
                        return infra::settings::save_settings_to_disk(trust, record);
                      }};
}

Reply<std::string> fetch_changelog_body() {
  TRY(std::string text, fault_on_error(fetch_changelog(infra::app_config())));
  return Reply<std::string>::text(text);
}

Reply<std::optional<std::string>> release_notes_target_body(infra::settings::TrustRecord& trust,
                                                            app::GlobalSettings& settings) {
  SettingsSlot slot = global_settings_slot(trust, settings);
  TRY(std::optional<std::string> target,
      fault_on_error(release_notes_target(slot, infra::app_version())));
  if (!target) return std::nullopt;
  return target;
}

Reply<void> mark_release_notes_seen_body(infra::settings::TrustRecord& trust,
                                         app::GlobalSettings& settings) {
  SettingsSlot slot = global_settings_slot(trust, settings);
  TRY_VOID(fault_on_error(mark_release_notes_seen(slot, infra::app_version())));
  return {};
}

Reply<bool> notify_update_available_body(const CommandContext& context,
                                         infra::settings::TrustRecord& trust,
                                         app::GlobalSettings& settings, const VersionArgs& args) {
  SettingsSlot slot = global_settings_slot(trust, settings);
  TRY(bool announced, fault_on_error(notify_update_available(slot, context.app, args.version)));
  return announced;
}

}  // namespace tarn_agent::commands::update
