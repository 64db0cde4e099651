// Context windows: the built-in table of known models, the context length in a local model
// server's model-information reply, and the server root of a provider base URL. Pure,
// thread-safe; nothing here fails or logs.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zor_core::llm {

// The window of a model id matched byte for byte (no trimming, case matters), or none.
std::optional<std::uint64_t> known_context_window(std::string_view model);

// The first member of "model_info" (in byte order of keys) whose key ends in ".context_length",
// when its value is a non-negative integer; none otherwise (later keys are not tried).
std::optional<std::uint64_t> read_context_length(const nlohmann::json& reply);

// The base URL without trailing "/" and then without one final "/v1". May be empty.
std::string api_root_url(std::string_view base_url);

}  // namespace zor_core::llm
