/*
 * Looks up runtimes on PATH, asks each for its version, and then settles which path counts for
 * each. The rows from probe_runtimes have the shape runtime_sources takes as `probed`; the managed
 * and user-set paths come from its caller. Both run programs through probe_version, which blocks
 * until the child ends or its limit passes, so the waits add up: seven silent programs at 5
 * seconds each hold probe_runtimes for about 35 seconds.
 */
#include "infra/runtimes/runtime_detection.h"

#include <cstdlib>

#include "infra/child_env/child_env.h"
#include "util/process.h"
#include "util/text.h"

namespace tarn_agent::infra::runtimes {
namespace {

namespace text = zor_core::text;

// A version line is short; more output than this is read and dropped.
constexpr size_t kVersionOutputCap = 64 * 1024;

// Only the text before the first line feed counts: "v20.1.0\r\nmore" gives "v20.1.0", while
// "\nv20.1.0" gives nothing. Without a line feed, find returns npos and the whole text is the
// line.
std::optional<std::string> first_line(std::string_view decoded) {
  std::string_view line = decoded.substr(0, decoded.find('\n'));
  line = text::trim(line);  // a carriage return before the line feed goes with the trim
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

}  // namespace

std::optional<std::string> probe_version(const std::string& program,
                                         std::chrono::milliseconds limit) {
  zor_core::process::Spec spec{.program = program, .args = {"--version"}};
  spec.output_cap = kVersionOutputCap;
  spec.time_limit = limit;
  spec.env = child_env::inherited_environment();
  auto outcome = zor_core::process::run(spec);
  if (!outcome) return std::nullopt;
  // Whatever a program printed before it ran out of time is dropped, so a cut-off line never
  // passes for a version.
  if (outcome->ending == zor_core::process::Ending::kTimedOut) return std::nullopt;
  std::string out = text::lossy_utf8(outcome->out);
  if (text::is_blank(out)) out = text::lossy_utf8(outcome->err);
  return first_line(out);
}

std::vector<RuntimeInfo> probe_runtimes() {
  const char* path_env = std::getenv("PATH");
  // A std::string must not be built from a null pointer, which getenv returns when PATH is unset.
  const std::string search_path = path_env ? path_env : "";
  std::vector<RuntimeInfo> rows;
  for (std::string_view name : kProbedRuntimes) {
    RuntimeInfo row{std::string(name), std::nullopt, std::nullopt};
    if (auto found = zor_core::process::find_program(row.name, search_path)) {
      row.path = text::lossy_utf8(found->string());
      row.version = probe_version(*row.path);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<DetectedRuntime> runtime_sources(
    const std::vector<RuntimeInfo>& probed, const std::map<std::string, std::string>& managed,
    const std::map<std::string, std::string>& runtime_paths, std::chrono::milliseconds limit) {
  std::vector<DetectedRuntime> rows;
  for (const RuntimeInfo& info : probed) {
    DetectedRuntime row{.name = info.name};
    if (auto it = managed.find(text::to_lower_ascii(info.name)); it != managed.end()) {
      row.managed_path = it->second;
    }
    row.detected_path = info.path;
    // Looked up by the name as it stands, unlike the lower-case lookup in `managed`.
    auto manual = runtime_paths.find(info.name);
    if (manual != runtime_paths.end() && !text::is_blank(manual->second)) {
      row.source = std::string(kSourceManual);
      row.path = manual->second;
      // A manual path that does not answer still wins: the row keeps it with no version and does
      // not fall back to the managed copy.
      row.version = probe_version(manual->second, limit);
    } else if (row.managed_path) {
      row.source = std::string(kSourceManaged);
      row.path = row.managed_path;
      row.version = probe_version(*row.managed_path, limit);
    } else if (info.path) {
      row.source = std::string(kSourceDetected);
      row.path = info.path;
      // This path was already probed for `probed`, so its version is reused and no second child
      // starts.
      row.version = info.version;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tarn_agent::infra::runtimes
