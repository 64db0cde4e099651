// The window shell's updater: checks the release manifest at the configured endpoints, then
// downloads the archive it names, checks its minisign signature and only then installs it: the
// archive (.tar.gz) is unpacked into a folder beside the install folder, which is then swapped in
// by two renames (the old folder set aside and removed). Manifest and archive come over HTTPS;
// plain http is taken only for a loopback host (tests). Failures are texts for the page; a
// refused signature leaves the install folder as it was. Thread-safe: no shared state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "infra/updater/update_check.h"
#include "util/result.h"

namespace tarn_agent::infra::updater {

// The check's answer when the build names no endpoint; the page shows it as information.
inline constexpr std::string_view kNoUpdateSource = "更新の配信元が設定されていません";
// A manifest is a few hundred bytes and an archive some tens of megabytes: anything longer is
// refused as soon as it passes the limit, not read whole.
inline constexpr size_t kManifestLimit = 1024 * 1024;
inline constexpr size_t kArchiveLimit = 512 * 1024 * 1024;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::filesystem::path install_dir;
  std::chrono::milliseconds timeout{120'000};
};

// https, or http to localhost, 127.0.0.0/8 or [::1].
bool is_allowed_update_url(std::string_view url);

// The first endpoint that answers decides: its manifest when newer than the running version,
// else none. When every endpoint fails, the last one's error; with no endpoint, kNoUpdateSource.
zor_core::Result<std::optional<UpdateManifest>, std::string> check_for_update(
    const UpdaterConfig& config, std::stop_token stop = {});

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;
};

// Downloads, verifies and installs the manifest's archive.
zor_core::Result<void, std::string> download_and_install(const UpdaterConfig& config,
                                                         const UpdateManifest& update,
                                                         const DownloadEvents& events,
                                                         std::stop_token stop = {});

// Unpacks the .tar.gz bytes beside the install folder and swaps it in.
zor_core::Result<void, std::string> install_archive(const std::filesystem::path& install_dir,
                                                    const std::string& archive);

}  // namespace tarn_agent::infra::updater
