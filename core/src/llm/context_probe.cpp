/*
 * Finds a context window in two independent ways: a lookup of the model id in a constant table,
 * and a search of a server's parsed JSON reply. A separate function cuts a base URL down to the
 * server root. None calls another or changes shared state, so they may be called in any order.
 */
#include "llm/context_probe.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace zor_core::llm {
namespace {

// The count must equal the rows: a larger one would add rows with an empty id and window 0, which
// an empty model name would match.
constexpr std::array<std::pair<std::string_view, std::uint64_t>, 28> kKnownWindows = {{
    {"glm-5.2", 1048576},
    {"glm-5.1", 200000},
    {"glm-5", 200000},
    {"kimi-k3", 1048576},
    {"kimi-k2.7-code", 262144},
    {"kimi-k2.6", 262144},
    {"kimi-k2.5", 262144},
    {"minimax-m3", 1048576},
    {"minimax-m2.7", 204800},
    {"minimax-m2.5", 204800},
    {"qwen3.7-max", 1048576},
    {"qwen3.7-plus", 1048576},
    {"qwen3.6-plus", 1048576},
    {"qwen3.5-plus", 262144},
    {"deepseek-v4-pro", 1048576},
    {"deepseek-v4-flash", 1048576},
    {"mimo-v2.5-pro", 1048576},
    {"mimo-v2.5", 1048576},
    {"mimo-v2-pro", 1048576},
    {"mimo-v2-omni", 262144},
    {"grok-4.5", 524288},
    {"grok-build-0.1", 256000},
    {"big-pickle", 200000},
    {"deepseek-v4-flash-free", 200000},
    {"mimo-v2.5-free", 200000},
    {"hy3-free", 190000},
    {"nemotron-3-ultra-free", 1000000},
    {"north-mini-code-free", 256000},
}};

constexpr std::string_view kContextLengthSuffix = ".context_length";

}  // namespace

std::optional<std::uint64_t> known_context_window(std::string_view model) {
  for (const auto& [id, window] : kKnownWindows) {
    if (id == model) return window;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_context_length(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto info = reply.find("model_info");
  if (info == reply.end() || !info->is_object()) return std::nullopt;
  // nlohmann::json keeps object members in ascending byte order of their keys.
  for (const auto& [key, value] : info->items()) {
    if (!key.ends_with(kContextLengthSuffix)) continue;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Parsing stores non-negative integers as unsigned, so this case takes signed values set in
    // code.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string api_root_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  if (base_url.ends_with("/v1")) base_url.remove_suffix(3);
  return std::string(base_url);
}

}  // namespace zor_core::llm
