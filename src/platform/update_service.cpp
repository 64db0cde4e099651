/*
 * Runs the page's update check and installation as jobs on the worker pool and reads the updater's
 * settings from the application configuration. A successful check stores its result in a record
 * both jobs share, and an installation works from that record, so a check has to come first. The
 * jobs share the configuration as a constant and lock only the record.
 */
#include "platform/update_service.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/json_write.h"
#include "util/mutex.h"

namespace tarn_agent::platform {
namespace {

namespace updater = infra::updater;

struct FoundUpdate {
  zor_core::Mutex mu;
  std::optional<updater::UpdateManifest> manifest GUARDED_BY(mu);
};

// Keeps the key in the reply with a null value when the text is absent.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void attach_updater(ShellServices& services, infra::WorkerPool& runtime,
                    updater::UpdaterConfig config, std::function<void()> installed) {
  auto shared = std::make_shared<const updater::UpdaterConfig>(std::move(config));
  auto found = std::make_shared<FoundUpdate>();
  services.check_update = [&runtime, shared, found](ipc::ReplySender reply) {
    runtime.spawn([shared, found, reply](std::stop_token stop) {
      // Two levels: a failed check is an error, a successful one may still hold no update. A
      // failure returns before the record is touched, so an update found earlier stays
      // installable.
      auto update = updater::check_for_update(*shared, stop);
      if (!update) {
        reply.reject(update.error());
        return;
      }
      nlohmann::ordered_json value;  // null: no update
      if (*update) {
        value["version"] = (*update)->version;
        value["body"] = optional_text((*update)->notes);
        value["currentVersion"] = shared->current_version;
        value["date"] = optional_text((*update)->date);
      }
      {
        // Stored before the reply goes out, so a page that installs as soon as it gets the answer
        // finds the record filled. A check that finds nothing clears the earlier update.
        zor_core::MutexLock lock(found->mu);
        found->manifest = *update;
      }
      reply.resolve(zor_core::json::write_compact(value));
    });
  };
  auto on_installed = std::make_shared<const std::function<void()>>(std::move(installed));
  services.install_update = [&runtime, shared, found, on_installed](
                                std::function<void(nlohmann::ordered_json)> progress,
                                ipc::ReplySender reply) {
    runtime.spawn([shared, found, on_installed, progress, reply](std::stop_token stop) {
      std::optional<updater::UpdateManifest> manifest;
      {
        // Copied out so the lock is not held during the download. The record keeps its manifest,
        // so a failed installation can be tried again without a new check.
        zor_core::MutexLock lock(found->mu);
        manifest = found->manifest;
      }
      if (!manifest) {
        reply.reject(kNoUpdateFound);
        return;
      }
      // The callbacks refer to values held by this job, so they must not be called after it ends.
      updater::DownloadEvents events;
      events.started = [&](std::optional<std::uint64_t> length) {
        progress({{"event", "Started"},
                  {"contentLength", length ? nlohmann::ordered_json(*length) : nullptr}});
      };
      events.chunk = [&](std::size_t n) { progress({{"event", "Progress"}, {"chunkLength", n}}); };
      events.finished = [&] { progress({{"event", "Finished"}}); };
      auto done = updater::download_and_install(*shared, *manifest, events, stop);
      if (!done) {
        reply.reject(done.error());
        return;
      }
      // The reply comes before the callback because the callback may end the program, and the page
      // would then get no answer.
      reply.resolve("null");
      if (*on_installed) (*on_installed)();
    });
  };
}

// Fills only the endpoints and the key; the caller has to set the rest, such as current_version,
// which the check reply reports. A part of the wrong type counts as missing, and a list such as
// ["a", 5] yields one endpoint.
updater::UpdaterConfig updater_config_from(const nlohmann::json& app_config) {
  updater::UpdaterConfig config;
  if (!app_config.is_object()) return config;
  const auto plugins = app_config.find("plugins");
  if (plugins == app_config.end() || !plugins->is_object()) return config;
  const auto section = plugins->find("updater");
  if (section == plugins->end() || !section->is_object()) return config;
  if (const auto endpoints = section->find("endpoints");
      endpoints != section->end() && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      if (endpoint.is_string()) config.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  if (const auto key = section->find("pubkey"); key != section->end() && key->is_string()) {
    config.pubkey = key->get<std::string>();
  }
  return config;
}

}  // namespace tarn_agent::platform
