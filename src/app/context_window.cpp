/*
 * Finds how many tokens of context a model has by trying sources in order of authority: the user's
 * setting, the server's own answer, then a built-in table. The server is asked over HTTP under a
 * time limit, and the answer, or the lack of one, is kept in the ModelConnection, so a later call
 * with the same URL and model does not ask again. What refusals taught is held in the same
 * connection under a different key and can only lower a known window, or fill in for one that is
 * not known.
 */
#include "app/context_window.h"

#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "app/chat_client.h"
#include "llm/context_probe.h"
#include "llm/http_client.h"
#include "llm/openai_compat.h"
#include "util/json/text_reader.h"
#include "util/sync.h"
#include "util/text.h"

namespace tarn_agent::app {
namespace llm = zor_core::llm;

namespace {

// The URL the probe goes to and caches under: the trimmed base URL, or for the local preset its
// own address; none for a hosted preset.
std::optional<std::string> probe_url(const infra::settings::Settings& settings) {
  // A base URL that is not blank wins whatever the provider is, so a hosted preset with a user's
  // URL is probed as well.
  const std::string_view trimmed = zor_core::text::trim(settings.base_url);
  if (!trimmed.empty()) return std::string(trimmed);
  const ProviderPreset& preset = preset_for(settings.provider);
  if (preset.id == kLocalLlmProvider) return std::string(preset.base_url);
  return std::nullopt;
}

std::optional<std::uint64_t> ask_server(const std::string& root, std::string_view model) {
  auto client = llm::http::Client::create();
  if (!client) return std::nullopt;
  llm::http::Request request;
  request.url = root + "/api/show";
  request.post = true;
  request.body = nlohmann::json{{"model", model}}.dump();
  // Declared before the thread that holds a reference to it, so it is destroyed after that thread
  // has been joined.
  std::stop_source stop;
  // Stops the exchange once the limit has passed; joined (and woken) when the probe returns.
  std::jthread deadline([&stop](std::stop_token done) {
    if (zor_core::sync::sleep_for(kContextProbeLimit, done)) stop.request_stop();
  });
  auto exchange = (*client)->open(std::move(request), stop.get_token());
  if (!exchange) return std::nullopt;
  const long status = (*exchange)->head().status;
  if (status < 200 || status > 299) return std::nullopt;
  // A model's information is a few kilobytes to a few hundred (its template and license).
  auto body = (*exchange)->read_up_to(llm::kReplyBodyBytes, stop.get_token());
  // A reply longer than the cap is dropped, since cut-off JSON has no usable value.
  if (!body || !body->whole) return std::nullopt;
  auto reply = zor_core::json::parse_value(body->bytes);
  if (!reply) return std::nullopt;
  return llm::read_context_length(*reply);
}

}  // namespace

std::optional<std::uint64_t> probe_context_window(ModelConnection& connection,
                                                  const infra::settings::Settings& settings,
                                                  std::string_view model) {
  // A stored 0 counts as not set and falls through to the probe.
  if (auto set = settings.context_windows.find(std::string(model));
      set != settings.context_windows.end() && set->second != 0) {
    return set->second;
  }
  const std::optional<std::string> url = probe_url(settings);
  if (!url) return llm::known_context_window(model);
  const std::pair<std::string, std::string> key{*url, std::string(model)};
  auto cached = connection.cached_context_window(key);
  std::optional<std::uint64_t> outcome;
  // Two levels of optional: an empty outer one means the server was not asked yet, an empty inner
  // one that it was asked and gave no window.
  if (cached) {
    outcome = *cached;
  } else {
    outcome = ask_server(llm::api_root_url(*url), model);
    connection.cache_context_window(key, outcome);
  }
  // The table is consulted after the cache, so the cache holds only what the server said.
  return outcome ? outcome : llm::known_context_window(model);
}

LearnedWindowKey learned_window_key(const infra::settings::Settings& settings,
                                    std::string_view model) {
  // The provider is part of the key because hosted presets can share an empty base URL.
  return {settings.provider, settings.base_url, std::string(model)};
}

std::optional<std::uint64_t> context_window_in_force(ModelConnection& connection,
                                                     const infra::settings::Settings& settings,
                                                     std::string_view model) {
  std::optional<std::uint64_t> window = probe_context_window(connection, settings, model);
  if (auto learned = connection.learned_window(learned_window_key(settings, model))) {
    // With a probe of 32768, a learned 8192 gives 8192 and a learned 65536 leaves 32768; without a
    // probe the learned value is taken as it is.
    if (!window || learned->window < *window) window = learned->window;
  }
  return window;
}

}  // namespace tarn_agent::app
