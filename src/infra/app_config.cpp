/*
 * Builds one JSON document from compile-time values on first use and keeps it behind a lock.
 * Readers get a copy, so a later replacement leaves theirs unchanged.
 */
#include "infra/app_config.h"

#include <nlohmann/json.hpp>

#include "infra/locked.h"
#include "util/json/text_reader.h"

#ifndef TARN_UPDATER_ENDPOINTS
#define TARN_UPDATER_ENDPOINTS "[]"
#endif
#ifndef TARN_UPDATER_PUBKEY
#define TARN_UPDATER_PUBKEY ""
#endif

namespace tarn_agent::infra {
namespace {

nlohmann::json built_in() {
  // Text that does not parse gives an empty endpoint list, not an error.
  auto endpoints = zor_core::json::parse_value(TARN_UPDATER_ENDPOINTS);
  nlohmann::json updater = {
      {"endpoints", endpoints ? *endpoints : nlohmann::json::array()},
      {"pubkey", TARN_UPDATER_PUBKEY},
  };
  return {{"version", ZOR_VERSION}, {"plugins", {{"updater", updater}}}};
}

Locked<nlohmann::json>& config_in_force() {
  static Locked<nlohmann::json> config("app config", built_in());
  return config;
}

}  // namespace

nlohmann::json app_config() { return config_in_force().copy(); }

void replace_app_config(nlohmann::json config) { config_in_force().replace(std::move(config)); }

// Comes from the build, so replacing the document does not change it.
std::string app_version() { return ZOR_VERSION; }

}  // namespace tarn_agent::infra
