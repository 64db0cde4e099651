// The exec tool's runner on a program that writes 1 GiB, beside the same run of `true`. Each
// case is one whole process (this program started again with --child CASE), so the peak RSS
// counted is the process's own, first call included. The writer cycles the C headers of this
// machine (real text) or reads /dev/urandom (bytes that are not UTF-8, decoded as Shift_JIS).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "session/adapters/exec_adapter.h"
#include "util/process.h"

namespace {

namespace session = tarn_agent::session;

constexpr std::string_view kGiB = "1073741824";

std::string child_script(std::string_view name) {
  if (name == "text") {
    // The loop ends once head has closed the pipe and cat fails.
    return "while find /usr/include -type f -name '*.h' -exec cat {} +; do :; done | head -c " +
           std::string(kGiB);
  }
  if (name == "random") return "head -c " + std::string(kGiB) + " /dev/urandom";
  return "true";
}

// One run in this process; prints the peak RSS in KiB and the output's length.
int run_child(std::string_view name) {
  auto result = session::run_exec_command({}, "/bin/sh", {"-c", child_script(name)}, "/tmp", {},
                                          std::stop_token{});
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld %zu\n", usage.ru_maxrss, result.output.size());
  return result.failure ? 1 : 0;
}

void BM_ExecWholeProcess(benchmark::State& state, std::string name) {
  long peak_kib = 0;
  for (auto _ : state) {
    zor_core::process::Spec spec{.program = "/proc/self/exe", .args = {"--child", name}};
    auto ran = zor_core::process::run(spec);
    if (!ran || !ran->succeeded()) {
      state.SkipWithError("child run failed");
      return;
    }
    peak_kib = std::stol(ran->out);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
}

BENCHMARK_CAPTURE(BM_ExecWholeProcess, true, std::string("true"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_ExecWholeProcess, text_1GiB, std::string("text"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ExecWholeProcess, random_1GiB, std::string("random"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--child") return run_child(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
