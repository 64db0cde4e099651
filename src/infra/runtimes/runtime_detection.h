// Which language runtimes the machine has: the seven programs looked up on this process's PATH
// (by the execute bit) with their version lines, and for each the source that counts — a path
// the user set (`runtime_paths`, "manual"), a copy in the runtime workspace ("managed"), or the
// one found on PATH ("detected"). Nothing here reports an error: what is not found or does not
// answer is an absent field. Every probe starts a child process and waits for it, at most
// kVersionProbeLimit, after which its whole process group is killed. Thread-safe (no state).
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agent::infra::runtimes {

inline constexpr std::array<std::string_view, 7> kProbedRuntimes{"python", "node", "pnpm",  "uv",
                                                                 "cargo",  "git",  "docker"};
inline constexpr std::chrono::milliseconds kVersionProbeLimit{5'000};

inline constexpr std::string_view kSourceManual = "manual";
inline constexpr std::string_view kSourceManaged = "managed";
inline constexpr std::string_view kSourceDetected = "detected";

struct RuntimeInfo {
  std::string name{};
  std::optional<std::string> path{};     // the program found on PATH
  std::optional<std::string> version{};  // the first line of its "--version" output
  friend bool operator==(const RuntimeInfo&, const RuntimeInfo&) = default;
};

// One row of the runtime-detection reply.
struct DetectedRuntime {
  std::string name{};
  std::optional<std::string> path{};  // of the chosen source
  std::optional<std::string> version{};
  std::optional<std::string> source{};  // kSourceManual, kSourceManaged or kSourceDetected
  std::optional<std::string> managed_path{};
  std::optional<std::string> detected_path{};
  friend bool operator==(const DetectedRuntime&, const DetectedRuntime&) = default;
};

// The seven runtimes in kProbedRuntimes order, probed one after another.
std::vector<RuntimeInfo> probe_runtimes();

// Runs the program with "--version" (stdin from /dev/null, no shell) and gives the first line of
// its standard output, or of its standard error when the output is blank, trimmed; absent when
// it cannot start, runs past the limit, or prints no line. The exit status is not looked at.
std::optional<std::string> probe_version(const std::string& program,
                                         std::chrono::milliseconds limit = kVersionProbeLimit);

// One row per RuntimeInfo, in order. `managed` maps program names to workspace paths (looked
// up by the runtime's name in lower case); a `runtime_paths` entry of exactly the runtime's name
// that is not blank wins, then a managed copy, then the detected program. Manual and managed
// rows are probed again on their own path; the managed and detected paths are always reported.
std::vector<DetectedRuntime> runtime_sources(
    const std::vector<RuntimeInfo>& probed, const std::map<std::string, std::string>& managed,
    const std::map<std::string, std::string>& runtime_paths,
    std::chrono::milliseconds limit = kVersionProbeLimit);

}  // namespace tarn_agent::infra::runtimes
