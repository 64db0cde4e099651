#include "infra/app_config.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "util/json/text_reader.h"

#ifndef TARN_UPDATER_ENDPOINTS
#define TARN_UPDATER_ENDPOINTS "[]"
#endif
#ifndef TARN_UPDATER_PUBKEY
#define TARN_UPDATER_PUBKEY ""
#endif

namespace tarn_agent::infra {
namespace {

std::mutex g_mu;

nlohmann::json built_in() {
  auto endpoints = zor_core::json::parse_value(TARN_UPDATER_ENDPOINTS);
  nlohmann::json updater = {
      {"endpoints", endpoints ? *endpoints : nlohmann::json::array()},
      {"pubkey", TARN_UPDATER_PUBKEY},
  };
  return {{"version", ZOR_VERSION}, {"plugins", {{"updater", updater}}}};
}

nlohmann::json& config_locked() {
  static nlohmann::json config = built_in();
  return config;
}

}  // namespace

nlohmann::json app_config() {
  std::lock_guard lock(g_mu);
  return config_locked();
}

void replace_app_config(nlohmann::json config) {
  std::lock_guard lock(g_mu);
  config_locked() = std::move(config);
}

std::string app_version() { return ZOR_VERSION; }

}  // namespace tarn_agent::infra
