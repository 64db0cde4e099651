// A whole turn through the program beside `curl -N` on the same stream: a 1 MB answer of small
// deltas served by the fake provider (one HTTP chunk per event, as providers flush tokens).
// Each iteration runs, one after the other under the same load:
//   - curl -N POSTing the chat request, its output read through a pipe: the first byte of the
//     body and the end of the transfer, from the process start;
//   - `command-probe --wait-turn start_turn` on a fresh conversation, its events read through a
//     FIFO as they are written: the first `chat:token`, `chat:done` (the answer stored), and the
//     process's exit, from the process start.
// Both pay a process start; the program also builds its application state, sends the request
// and parses every event. The conversation is created by an untimed command-probe run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_provider_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kAnswerBytes = 1024 * 1024;
constexpr int kRounds = 7;

zor_test::FakeProviderProcess& provider() {
  static zor_test::FakeProviderProcess* process = new zor_test::FakeProviderProcess();
  return *process;
}

// One reply of small text deltas adding up to kAnswerBytes, each event its own chunk.
std::string answer_script() {
  const std::array<std::string, 6> pieces = {"こんにちは", "、", "world", " です。", "\n", "答え"};
  nlohmann::json events = nlohmann::json::array();
  size_t total = 0;
  for (size_t i = 0; total < kAnswerBytes; ++i) {
    events.push_back({{"text", pieces[i % pieces.size()]}});
    total += pieces[i % pieces.size()].size();
  }
  events.push_back({{"finish_reason", "stop"}});
  return nlohmann::json{{"replies", {{{"events", events}}}}, {"models", {"fake-small"}}}.dump();
}

// The script as JSON: too large for the form-encoded body the test helper sends.
bool set_script(const std::string& script) {
  httplib::Client control("127.0.0.1", provider().port());
  auto reply = control.Post("/__script", script, "application/json");
  return reply && reply->status == 200;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string bin_path(std::string_view name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// Spawns argv with standard output on out_fd (or /dev/null when -1), in folder cwd.
pid_t spawn(const std::vector<std::string>& args, int out_fd, const std::string& cwd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool exited_cleanly(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A data folder whose settings point at the fake provider, without a key.
struct DataFolder {
  fs::path root;
  DataFolder() {
    root = fs::temp_directory_path() / ("turn-bench-" + std::to_string(::getpid()));
    const fs::path vault = root / "ai.tarnagent.desktop" / "vault";
    fs::create_directories(vault);
    std::ofstream(vault / "settings.json") << nlohmann::json{
        {"setup_completed", true},
        {"provider", "local_llm"},
        {"base_url", provider().base_url()},
        {"requires_auth", false},
        {"model", "fake-small"}}.dump();
  }
  ~DataFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// The id of a new conversation, from an untimed command-probe run.
std::optional<std::string> create_conversation(const DataFolder& data) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid =
      spawn({bin_path("command-probe"), "--data", data.root.string(), "create_conversation", "{}"},
            fds[1], data.root.string());
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  if (pid < 0 || !exited_cleanly(pid)) return std::nullopt;
  const auto reply = nlohmann::json::parse(out, nullptr, false);
  if (!reply.is_object() || !reply.contains("id")) return std::nullopt;
  return reply["id"].get<std::string>();
}

struct CurlRun {
  double first_byte_ms = -1;
  double end_ms = -1;
};

CurlRun run_curl() {
  CurlRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const std::string body =
      R"({"model":"fake-small","stream":true,"messages":[{"role":"user","content":"hi"}]})";
  const auto start = Clock::now();
  const pid_t pid =
      spawn({"/usr/bin/curl", "-N", "-s", "-X", "POST", "-H", "Content-Type: application/json",
             "--data-binary", body, provider().base_url() + "/chat/completions"},
            fds[1], "");
  ::close(fds[1]);
  char buffer[65536];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    if (run.first_byte_ms < 0) run.first_byte_ms = ms_since(start);
  }
  ::close(fds[0]);
  if (pid < 0 || !exited_cleanly(pid)) return {};
  run.end_ms = ms_since(start);
  return run;
}

struct TurnRun {
  double first_token_ms = -1;
  double done_ms = -1;
  double exit_ms = -1;
};

TurnRun run_turn(const DataFolder& data, const std::string& conv_id) {
  TurnRun run;
  const fs::path fifo = data.root / "events.fifo";
  fs::remove(fifo);
  if (::mkfifo(fifo.c_str(), 0600) != 0) return run;
  const int events = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (events < 0) return run;
  const std::string args = nlohmann::json{{"convId", conv_id}, {"text", "hi"}}.dump();
  const auto start = Clock::now();
  const pid_t pid = spawn({bin_path("command-probe"), "--data", data.root.string(), "--events",
                           fifo.string(), "--wait-turn", "start_turn", args},
                          -1, data.root.string());
  if (pid < 0) {
    ::close(events);
    return run;
  }
  // Events arrive as lines; only the first token and the end are looked for, so a line cut
  // between two reads is kept until its end arrives.
  std::string pending;
  bool writer_seen = false;
  char buffer[65536];
  for (;;) {
    pollfd p{events, POLLIN, 0};
    if (::poll(&p, 1, 200) < 0) break;
    const ssize_t n = ::read(events, buffer, sizeof buffer);
    if (n > 0) {
      writer_seen = true;
      pending.append(buffer, n);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        const std::string_view line(pending.data(), nl);
        if (run.first_token_ms < 0 && line.find(R"("event":"chat:token")") != line.npos) {
          run.first_token_ms = ms_since(start);
        } else if (line.find(R"("event":"chat:done")") != line.npos) {
          run.done_ms = ms_since(start);
        }
      }
    } else if (n == 0 && writer_seen) {
      break;  // the program closed its events file
    } else if (n == 0) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {  // ended before it opened the file
        ::close(events);
        return {};
      }
    }
  }
  ::close(events);
  if (!exited_cleanly(pid)) return {};
  run.exit_ms = ms_since(start);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void counters(benchmark::State& state, const std::string& name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  state.counters[name + "_min_ms"] = ms.front();
  state.counters[name + "_med_ms"] = median(ms);
  state.counters[name + "_max_ms"] = ms.back();
}

void BM_TurnBesideCurl(benchmark::State& state) {
  static const std::string script = answer_script();
  DataFolder data;
  std::vector<double> curl_first, curl_end, first_token, done, exit, token_ratio, done_ratio;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const auto conv_id = create_conversation(data);
      if (!conv_id) {
        state.SkipWithError("create_conversation failed (is command-probe built beside?)");
        return;
      }
      if (!set_script(script)) {
        state.SkipWithError("the fake provider refused the script");
        return;
      }
      const CurlRun curl = run_curl();
      if (!set_script(script)) {
        state.SkipWithError("the fake provider refused the script");
        return;
      }
      const TurnRun turn = run_turn(data, *conv_id);
      if (curl.end_ms < 0 || turn.exit_ms < 0 || turn.first_token_ms < 0 || turn.done_ms < 0) {
        state.SkipWithError("a run failed");
        return;
      }
      curl_first.push_back(curl.first_byte_ms);
      curl_end.push_back(curl.end_ms);
      first_token.push_back(turn.first_token_ms);
      done.push_back(turn.done_ms);
      exit.push_back(turn.exit_ms);
      token_ratio.push_back(turn.first_token_ms / curl.first_byte_ms);
      done_ratio.push_back(turn.done_ms / curl.end_ms);
    }
  }
  counters(state, "curl_first_byte", curl_first);
  counters(state, "curl_end", curl_end);
  counters(state, "first_token", first_token);
  counters(state, "chat_done", done);
  counters(state, "process_exit", exit);
  state.counters["first_token_over_curl"] = median(token_ratio);
  state.counters["chat_done_over_curl"] = median(done_ratio);
}
BENCHMARK(BM_TurnBesideCurl)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
