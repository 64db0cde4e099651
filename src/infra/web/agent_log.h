// The agent's view of the application log: the lines of the log file's last 512 KiB whose
// Unicode lower-case form contains the keyword's, the last `limit` of them joined by line
// feeds. Never fails: an unreadable file gives the empty text. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agent::infra::web {

std::string read_log_for_agent(const std::filesystem::path& file,
                               std::optional<std::string_view> keyword, uint64_t limit);

}  // namespace tarn_agent::infra::web
