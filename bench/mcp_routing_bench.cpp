// 1,000 echo calls through McpRegistry::route_tool_call against the real server-everything,
// beside the same calls made by the MCP SDK's own client (bench/mcp_sdk_echo.mjs, the SDK pinned
// in tests/mcp_peers) in the same run. The connect (spawn, initialize, tools/list) is measured
// apart as the first-call cost. Needs `scripts/setup --tests` (the npm peers) and node.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <chrono>
#include <memory>
#include <string>

#include "infra/mcp/registry.h"
#include "infra/secrets/memory_credential_store.h"
#include "util/json/text_reader.h"
#include "util/process.h"

namespace {

namespace mcp = tarn_agent::infra::mcp;
constexpr int kCalls = 1000;

std::string peers() { return std::string(TARN_SOURCE_DIR) + "/tests/mcp_peers/node_modules"; }
std::string everything_entry() {
  return peers() + "/@modelcontextprotocol/server-everything/dist/index.js";
}

mcp::McpServerConfig everything() {
  mcp::McpServerConfig config;
  config.id = "everything";
  config.name = "everything";
  config.enabled = true;
  config.command = "node";
  config.args = {everything_entry()};
  return config;
}

std::unique_ptr<mcp::McpRegistry> connected(benchmark::State& state) {
  // The server's greeting on stderr would only clutter the report.
  static const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  mcp::McpLimits limits;
  limits.start.stderr_fd = devnull;
  auto registry = std::make_unique<mcp::McpRegistry>(
      std::make_shared<tarn_agent::infra::secrets::MemoryCredentialStore>(), limits);
  mcp::connect_mcp_servers(*registry, {everything()}, {}, std::nullopt);
  if (registry->statuses().at("everything").state != mcp::McpServerState::kReady) {
    state.SkipWithError("server-everything did not start (run scripts/setup --tests)");
    return nullptr;
  }
  return registry;
}

void BM_RouteEchoCalls(benchmark::State& state) {
  auto registry = connected(state);
  if (!registry) return;
  std::string route = std::string("everything") + '\0' + "echo";
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto result =
          registry->route_tool_call(route, R"({"message":"call )" + std::to_string(i) + "\"}", {});
      if (result.failure) {
        state.SkipWithError(result.failure->c_str());
        return;
      }
      benchmark::DoNotOptimize(result);
    }
  }
  std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - started;
  state.counters["per_call_us"] =
      spent.count() / (static_cast<double>(state.iterations()) * kCalls);
}
BENCHMARK(BM_RouteEchoCalls)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RouteConnect(benchmark::State& state) {
  for (auto _ : state) {
    auto registry = connected(state);
    if (!registry) return;
    state.PauseTiming();
    registry.reset();  // the stop is not part of the start
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RouteConnect)->Unit(benchmark::kMillisecond)->Iterations(5);

// The SDK client's own figures, read from the script's line; one whole node process per
// iteration, its connect and its calls reported apart.
void BM_SdkClientEchoCalls(benchmark::State& state) {
  double connect_ms = 0;
  double calls_ms = 0;
  for (auto _ : state) {
    auto run =
        zor_core::process::run({.program = "node",
                                .args = {std::string(TARN_SOURCE_DIR) + "/bench/mcp_sdk_echo.mjs",
                                         peers(), everything_entry(), std::to_string(kCalls)},
                                .time_limit = std::chrono::minutes(5)});
    if (!run.has_value() || !run->succeeded()) {
      state.SkipWithError("mcp_sdk_echo.mjs failed (run scripts/setup --tests)");
      return;
    }
    auto figures = zor_core::json::parse_value(run->out);
    if (!figures.has_value()) {
      state.SkipWithError("mcp_sdk_echo.mjs printed no figures");
      return;
    }
    state.SetIterationTime((*figures)["calls_ms"].get<double>() / 1000.0);
    calls_ms += (*figures)["calls_ms"].get<double>();
    connect_ms += (*figures)["connect_ms"].get<double>();
  }
  state.counters["connect_ms"] = connect_ms / static_cast<double>(state.iterations());
  state.counters["per_call_us"] =
      calls_ms * 1000.0 / (static_cast<double>(state.iterations()) * kCalls);
}
BENCHMARK(BM_SdkClientEchoCalls)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
