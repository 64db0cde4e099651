// The agent's page fetch over loopback beside the curl program on the same URL: a 2 MiB HTML
// page served by cpp-httplib, fetched with the cache bypassed. Each iteration runs both, one
// after the other, so their figures stand beside each other under the same load.
//
// Peak memory is measured in fresh processes (this program run again with --peak-rss BYTES):
// one fetch of a 2 MiB and of a 100 MiB body (streamed by the server from one small buffer),
// reported as counters in KiB. The fetch keeps 2 MiB and ends the transfer there, so the
// 100 MiB body should cost no more than the 2 MiB one.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "infra/web/web_fetch.h"

extern char** environ;

namespace {

namespace web = tarn_agent::infra::web;

constexpr size_t kPageBytes = 2 * 1024 * 1024;
constexpr size_t kLargeBytes = 100 * 1024 * 1024;

std::string self_path;  // Set in main: the program runs itself for the memory figures.

// Mixed Japanese and ASCII markup, repeated up to `size` bytes.
std::string page_text(size_t size) {
  const std::string row =
      "<p>検索結果の本文です。The quick brown fox jumps over the lazy dog. 日本語の段落。</p>\n";
  std::string text = "<html><body>\n";
  while (text.size() + row.size() < size) text += row;
  text.resize(size, ' ');
  return text;
}

// Serves /page as one stored body of `size` bytes, streamed from a 64 KiB buffer.
class PageServer {
 public:
  explicit PageServer(size_t size) : chunk_(page_text(64 * 1024)) {
    server_.Get("/page", [this, size](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(size, "text/html; charset=utf-8",
                                    [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                      const size_t at = offset % chunk_.size();
                                      const size_t n = std::min(length, chunk_.size() - at);
                                      return sink.write(chunk_.data() + at, n);
                                    });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

 private:
  std::string chunk_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

web::FetchOptions loopback_options() {
  web::FetchOptions options;
  options.check_url = [](std::string_view) -> zor_core::Result<void, std::string> { return {}; };
  options.allow_address = [](const web::IpAddress& address) {
    return web::ip_address_text(address) == "127.0.0.1";
  };
  return options;
}

bool fetch_once(web::WebPageCache& cache, const std::string& url) {
  auto page = web::fetch_web_page(cache, url, /*refresh=*/true, {}, loopback_options());
  return page.has_value();
}

int run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The peak resident size in KiB of a fresh process fetching a body of `bytes` once.
long peak_rss_kib(size_t bytes) {
  const std::string out =
      std::string(P_tmpdir) + "/web_fetch_bench_rss." + std::to_string(getpid());
  if (run_child({self_path, "--peak-rss", std::to_string(bytes), out}) != 0) return -1;
  long kib = -1;
  if (FILE* file = std::fopen(out.c_str(), "r")) {
    if (std::fscanf(file, "%ld", &kib) != 1) kib = -1;
    std::fclose(file);
  }
  std::remove(out.c_str());
  return kib;
}

void BM_FetchBesideCurl(benchmark::State& state) {
  PageServer server(kPageBytes);
  web::WebPageCache cache;
  const std::string url = server.url();
  double fetch_seconds = 0, curl_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!fetch_once(cache, url)) state.SkipWithError("fetch failed");
    const auto t1 = std::chrono::steady_clock::now();
    if (run_child({"curl", "-s", "-o", "/dev/null", url}) != 0) state.SkipWithError("curl failed");
    const auto t2 = std::chrono::steady_clock::now();
    fetch_seconds += std::chrono::duration<double>(t1 - t0).count();
    curl_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["fetch_ms"] = benchmark::Counter(fetch_seconds * 1e3 / state.iterations());
  state.counters["curl_ms"] = benchmark::Counter(curl_seconds * 1e3 / state.iterations());
  state.counters["fetch/curl"] = benchmark::Counter(fetch_seconds / curl_seconds);
}
BENCHMARK(BM_FetchBesideCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeakMemory(benchmark::State& state) {
  long small = -1, large = -1;
  for (auto _ : state) {
    small = peak_rss_kib(kPageBytes);
    large = peak_rss_kib(kLargeBytes);
    if (small < 0 || large < 0) state.SkipWithError("measuring process failed");
  }
  state.counters["rss_2MiB_KiB"] = benchmark::Counter(static_cast<double>(small));
  state.counters["rss_100MiB_KiB"] = benchmark::Counter(static_cast<double>(large));
  state.counters["diff_KiB"] = benchmark::Counter(static_cast<double>(large - small));
}
BENCHMARK(BM_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  self_path = argv[0];
  if (argc == 4 && std::strcmp(argv[1], "--peak-rss") == 0) {
    PageServer server(std::strtoull(argv[2], nullptr, 10));
    web::WebPageCache cache;
    if (!fetch_once(cache, server.url())) return 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    FILE* out = std::fopen(argv[3], "w");
    if (!out) return 1;
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    std::fclose(out);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
