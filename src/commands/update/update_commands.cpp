/*
 * Fetches the published changelog and keeps two version marks in the global settings: the release
 * notes last seen and the update last announced. The functions that take a SettingsSlot hold the
 * rules and know neither the settings file nor the running version. The bodies at the end supply
 * both, building a slot with global_settings_slot for each call, and turn error texts into faults.
 * Both marks are changed through the slot's update, with the save made inside it.
 */
#include "commands/update/update_commands.h"

#include <fmt/format.h>

#include "infra/app_config.h"
#include "infra/settings/settings_file.h"
#include "infra/web/http_get.h"
#include "infra/web/web_fetch.h"
#include "program/app_state.h"
#include "util/json_write.h"
#include "util/url.h"

namespace tarn_agent::commands::update {
// Walks plugins, updater, endpoints and the first entry, testing the type at each level, so a
// configuration of another shape gives nullopt and does not throw. Later endpoints are ignored.
std::optional<std::string> changelog_address(const nlohmann::json& app_config) {
  if (!app_config.is_object()) return std::nullopt;
  const auto plugins = app_config.find("plugins");
  if (plugins == app_config.end() || !plugins->is_object()) return std::nullopt;
  const auto updater = plugins->find("updater");
  if (updater == plugins->end() || !updater->is_object()) return std::nullopt;
  const auto endpoints = updater->find("endpoints");
  // The emptiness test must precede front(), which is undefined on an empty array.
  if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty())
    return std::nullopt;
  const nlohmann::json& first = endpoints->front();
  if (!first.is_string()) return std::nullopt;
  const std::string& endpoint = first.get_ref<const std::string&>();
  const size_t slash = endpoint.rfind('/');
  // Needs a folder before the last slash and a file name after it. "a/b/latest.json" becomes
  // "a/b/CHANGELOG.md", while "latest.json", "/latest.json" and "a/b/" all give nullopt.
  if (slash == std::string::npos || slash == 0 || slash + 1 == endpoint.size()) return std::nullopt;
  return endpoint.substr(0, slash) + "/CHANGELOG.md";
}

// Each pass of the loop sends one GET. A redirect sets the next hop and goes round again; anything
// else leaves the loop, either with an error text or with the complete body of a 2xx reply.
zor_core::Result<std::string, std::string> fetch_changelog(const nlohmann::json& app_config,
                                                           std::stop_token stop,
                                                           const ChangelogLimits& limits) {
  const std::optional<std::string> address = changelog_address(app_config);
  if (!address) return std::string(kNoAddress);
  // One deadline is shared by all hops: with 60 s allowed and 20 s spent on the first, the second
  // gets at most 40 s. The steady clock keeps changes of the system time out of the sum.
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  std::string hop(*address);
  // A release host may move its files: redirects are followed, as many as a fetched page may
  // take, each hop on http or https.
  for (int redirects = 0;; ++redirects) {
    // The cast drops fractions, so less than a millisecond left counts as 0 and ends here, and
    // http_get is not handed a zero or negative timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::string("the time limit ran out");
    infra::web::GetRequest request;
    request.url = hop;
    request.timeout = left;
    request.body_limit = limits.body_limit;
    // Only a 2xx body is read; any other status is told by its code.
    request.on_head = [](const infra::web::ResponseHead& head) {
      return head.status >= 200 && head.status <= 299 ? infra::web::Flow::kContinue
                                                      : infra::web::Flow::kEnd;
    };
    auto got = infra::web::http_get(request, stop);
    if (!got) return got.error().text;
    const long status = got->head.status;
    const std::optional<std::string> location = got->head.header("location");
    // A redirect status without a location header falls through to the status test below and is
    // reported by its code, as are 300 and 304.
    if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
        location) {
      // Counts the redirects already followed and is tested before another is taken. If the limit
      // were 2, two would be followed and the third refused.
      if (redirects == infra::web::kFetchRedirectLimit) {
        return fmt::format("more than {} redirects", infra::web::kFetchRedirectLimit);
      }
      // The location may be relative, so it is resolved against the current hop, not the first
      // address. When the hop itself does not parse, its error is carried into next, and one test
      // covers both cases.
      auto base = zor_core::url::parse_url(hop);
      auto next = base ? zor_core::url::parse_url(*location, &*base) : base;
      if (!next) return zor_core::url::url_error_text(next.error());
      hop = next->serialize();
      continue;
    }
    // fmt::runtime leaves the format text unchecked until it is used, so kHttpStatus must go on
    // matching a single number; a placeholder without an argument throws.
    if (status < 200 || status > 299) return fmt::format(fmt::runtime(kHttpStatus), status);
    // Tested only after the status, because other replies were ended at their head on purpose. A
    // cut changelog is an error, not a shortened text.
    if (!got->whole) {
      return fmt::format("the changelog is longer than {} bytes", limits.body_limit);
    }
    // A bare text would be taken as the error: fill the value in place.
    zor_core::Result<std::string, std::string> text;
    *text = std::move(got->body);
    return text;
  }
}

zor_core::Result<void, std::string> remember_release_notes_version(SettingsSlot& slot,
                                                                   std::string_view version) {
  // The record handed to the callback is changed first and then saved, and the save's result
  // becomes the result of the whole update.
  return slot.settings.update([&](infra::settings::Settings& settings) {
    settings.last_seen_release_notes_version = std::string(version);
    return slot.save(settings);
  });
}

// Compares for equality, not order, so a downgrade makes the notes due as well. With "1.1.0" seen
// and "1.2.0" running it returns "1.2.0", and goes on doing so until mark_release_notes_seen is
// called, as nothing is recorded in that case.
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
  // Wrapped in an optional because a bare std::string is the error type of this Result.
  return std::optional<std::string>(std::string(running_version));
}

// After this, release_notes_target finds equal versions and returns nullopt until the running
// version changes.
zor_core::Result<void, std::string> mark_release_notes_seen(SettingsSlot& slot,
                                                            std::string_view running_version) {
  return remember_release_notes_version(slot, running_version);
}

// Reads the marks, shows the notification, then records the version. The version is recorded even
// with notifications off, so turning them on later does not announce the same one. A failed save
// gives an error although the notification may already be on screen.
zor_core::Result<bool, std::string> notify_update_available(SettingsSlot& slot, ipc::AppHandle& app,
                                                            std::string_view version) {
  struct Seen {
    bool announced;
    bool enabled;
  };
  // Both answers come from one read, so they describe the same state of the settings.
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

// The slot refers to both arguments, the settings directly and trust through the lambda, so it
// must not outlive either. The bodies below keep it as a local.
SettingsSlot global_settings_slot(infra::settings::TrustRecord& trust,
                                  app::GlobalSettings& settings) {
  return SettingsSlot{settings, [&trust](const infra::settings::Settings& record) {
                        return infra::settings::save_settings_to_disk(trust, record);
                      }};
}

// Uses the default stop token, which has no stop source, so just the fetch's own outcome and the
// default limits end it.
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

// Here the caller names the version, since it is the available one and not the running one the
// release notes bodies use.
Reply<bool> notify_update_available_body(const CommandContext& context,
                                         infra::settings::TrustRecord& trust,
                                         app::GlobalSettings& settings, const VersionArgs& args) {
  SettingsSlot slot = global_settings_slot(trust, settings);
  TRY(bool announced, fault_on_error(notify_update_available(slot, context.app, args.version)));
  return announced;
}

}  // namespace tarn_agent::commands::update
