// command-probe [--data DIR] [--secret NAME=VALUE]... [--events FILE] [--app-config FILE]
//               [--scheduler] [--background] [--hardware-threads N] [--wait-turn]
//               COMMAND ARGS_JSON
//
// Builds the application state as start-up does (initial project included) with DIR as
// LOCALAPPDATA (a new temporary folder, removed at the end, without it), no window, an
// in-memory credential store filled by --secret, and runs one command through the command handler
// as the window shell would. The reply is printed as written (compact JSON) on standard output,
// exit 0; a rejection text on standard error, exit 1 (a name not in the table: the shell's "Command
// {name} not found"); usage errors exit 2. --events FILE gets one JSON line per event
// {"event","payload"}. --app-config FILE replaces the built-in application configuration (a JSON
// document) for the run. --scheduler starts the task scheduler loop as start-up does and runs the
// command once its first pass is over. --background starts the set-up hook's background tasks
// (MCP servers, log forwarding, the scheduler) as the window does. --hardware-threads N sizes
// everything as if the machine had N hardware threads. --wait-turn, after a command that replied
// with a value, stays until the first chat:done or chat:error (the end of the turn the command
// started, as start_turn does), so a whole turn can be timed from the shell; the reply is printed
// then, and a chat:error exits 1 with the event's payload on standard error.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/startup_files.h"
#include "infra/app_config.h"
#include "infra/data_paths.h"
#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/secrets/secrets.h"
#include "infra/worker_pool.h"
#include "ipc/app_handle.h"
#include "ipc/call.h"
#include "ipc/event_payloads.h"
#include "main/command_table.h"
#include "main/dispatcher.h"
#include "program/app_state.h"
#include "program/background.h"
#include "program/scheduler/scheduler.h"
#include "program/scheduler/ticker.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/log.h"
#include "util/sync.h"

namespace {

// A first start saves the new work root, and the settings write traces the whole record on
// standard error; start-up's standard error is kept back so that it carries only what the
// command says, and passed on when start-up fails.
template <typename Fn>
auto without_startup_trace(Fn start) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  const int saved = capture ? dup(STDERR_FILENO) : -1;
  if (saved >= 0) dup2(fileno(capture), STDERR_FILENO);
  auto result = start();
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, STDERR_FILENO);
    close(saved);
    if (!result) {
      std::rewind(capture);
      char buffer[4096];
      size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, capture)) > 0) {
        std::fwrite(buffer, 1, got, stderr);
      }
    }
  }
  if (capture) std::fclose(capture);
  return result;
}

constexpr const char* kUsage =
    "usage: command-probe [--data DIR] [--secret NAME=VALUE]... [--events FILE] "
    "[--app-config FILE] [--scheduler] [--background] [--hardware-threads N] [--wait-turn] "
    "COMMAND ARGS_JSON\n";

constexpr const char* kHelp =
    "Builds the application state as start-up does and runs one command of the page's table\n"
    "through the command handler; prints the reply (exit 0) or the rejection (exit 1).\n"
    "\n"
    "  COMMAND               a command of the table (listed below)\n"
    "  ARGS_JSON             the command's arguments as a JSON object\n"
    "  --data DIR            use DIR as LOCALAPPDATA (a temporary folder, removed, otherwise)\n"
    "  --secret NAME=VALUE   put a secret into the in-memory keyring first (repeatable)\n"
    "  --events FILE         write every event as one JSON line {event, payload} to FILE\n"
    "  --app-config FILE     replace the built-in application configuration\n"
    "  --scheduler           start the task scheduler and run the command after its first pass\n"
    "  --background          start the background tasks (MCP servers, log forwarding, scheduler)\n"
    "  --hardware-threads N  size everything as if the machine had N hardware threads\n"
    "  --wait-turn           stay until the turn the command started ends (chat:done or\n"
    "                        chat:error)\n"
    "  --help                print this text\n"
    "\n"
    "Usage errors exit 2.\n"
    "\n"
    "Commands:\n";

struct Options {
  std::optional<std::string> data;
  std::vector<std::pair<std::string, std::string>> secrets;
  std::optional<std::string> events;
  std::optional<std::string> app_config;
  bool scheduler = false;
  bool background = false;
  unsigned hardware_threads = 0;
  bool wait_turn = false;
  std::string command;
  std::string args_json;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--data" && has_value) {
      options.data = argv[++i];
    } else if (arg == "--events" && has_value) {
      options.events = argv[++i];
    } else if (arg == "--app-config" && has_value) {
      options.app_config = argv[++i];
    } else if (arg == "--scheduler") {
      options.scheduler = true;
    } else if (arg == "--background") {
      options.background = true;
    } else if (arg == "--hardware-threads" && has_value) {
      const std::string count = argv[++i];
      char* end = nullptr;
      const unsigned long n = std::strtoul(count.c_str(), &end, 10);
      if (count.empty() || *end != '\0' || n == 0 || n > 4096) return std::nullopt;
      options.hardware_threads = static_cast<unsigned>(n);
    } else if (arg == "--wait-turn") {
      options.wait_turn = true;
    } else if (arg == "--secret" && has_value) {
      const std::string entry = argv[++i];
      const auto eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) return std::nullopt;
      options.secrets.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    } else if (arg.rfind("--", 0) == 0) {
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return std::nullopt;
  options.command = positional[0];
  options.args_json = positional[1];
  return options;
}

// The first chat:done or chat:error seen, for --wait-turn. Thread-safe.
class TurnEnd {
 public:
  void see(std::string_view event, const std::string& payload_json) {
    if (event != tarn_agent::ipc::kChatDoneEvent && event != tarn_agent::ipc::kChatErrorEvent)
      return;
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    failed_ = event == tarn_agent::ipc::kChatErrorEvent;
    payload_ = payload_json;
    cv_.notify_all();
  }
  // Waits for the end; the chat:error payload, or nullopt after chat:done.
  std::optional<std::string> wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ended_; });
    return failed_ ? std::optional<std::string>(payload_) : std::nullopt;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;   // Guarded by mu_.
  bool failed_ = false;  // Guarded by mu_.
  std::string payload_;  // Guarded by mu_.
};

// Writes each event, notification and sound request as one line to the events file, in order.
class ProbeHandle : public tarn_agent::ipc::AppHandle {
 public:
  explicit ProbeHandle(std::unique_ptr<std::ofstream> events) : events_(std::move(events)) {}

  void emit_json(std::string_view event, std::string payload_json) override {
    turn_end_.see(event, payload_json);
    if (!events_) return;
    std::lock_guard lock(mu_);
    *events_ << R"({"event":)" << zor_core::json::write_compact(nlohmann::json(event))
             << R"(,"payload":)" << payload_json << "}\n"
             << std::flush;
  }
  zor_core::Result<void, std::string> show_desktop_notification(std::string_view title,
                                                                std::string_view body) override {
    write_line(nlohmann::ordered_json{
        {"notification", nlohmann::ordered_json{{"title", title}, {"body", body}}}});
    return {};
  }
  void play_sound(tarn_agent::ipc::SoundCue cue) override {
    write_line(nlohmann::ordered_json{{"sound", tarn_agent::ipc::sound_request_name(cue)}});
  }
  void stop_sound() override {
    write_line(
        nlohmann::ordered_json{{"sound", tarn_agent::ipc::sound_request_name(std::nullopt)}});
  }
  void exit(int) override {}
  void restart() override {}

  TurnEnd& turn_end() { return turn_end_; }

 private:
  void write_line(const nlohmann::ordered_json& line) {
    if (!events_) return;
    std::lock_guard lock(mu_);
    *events_ << zor_core::json::write_compact(line) << "\n" << std::flush;
  }

  std::mutex mu_;
  std::unique_ptr<std::ofstream> events_;  // Guarded by mu_.
  TurnEnd turn_end_;
};

// The scheduler's 30-second ticker that tells when the first pass is over: the loop asks for its
// second tick only then.
class FirstPassTicker final : public tarn_agent::program::scheduler::Ticker {
 public:
  bool wait_tick(std::stop_token stop) override {
    if (++calls_ == 2) first_pass_.set_value();
    return inner_.wait_tick(stop);
  }
  std::future<void> first_pass() { return first_pass_.get_future(); }

 private:
  tarn_agent::program::scheduler::IntervalTicker inner_{zor_core::time::system_clock()};
  std::promise<void> first_pass_;
  int calls_ = 0;
};

// A folder made for this run and removed at its end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "command-probe-XXXXXX");
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
  namespace infra = tarn_agent::infra;
  namespace ipc = tarn_agent::ipc;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--help") continue;
    std::printf("%s\n%s", kUsage, kHelp);
    // Each with the keys of its arguments.
    for (const auto& command : tarn_agent::main::command_table()) {
      std::string line = "  " + std::string(command.name);
      for (size_t k = 0; k < command.args.size(); ++k) {
        line += (k == 0 ? " {" : ", ") + std::string(command.args[k].key);
      }
      if (!command.args.empty()) line += "}";
      std::puts(line.c_str());
    }
    return 0;
  }
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options->hardware_threads != 0)
    zor_core::sync::set_hardware_threads(options->hardware_threads);
  auto args = zor_core::json::parse_value(options->args_json);
  if (!args) {
    std::fprintf(stderr, "%sARGS_JSON: %s\n", kUsage, args.error().display().c_str());
    return 2;
  }

  if (options->app_config) {
    std::ifstream in(*options->app_config, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "command-probe: cannot read %s\n", options->app_config->c_str());
      return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto config = zor_core::json::parse_value(text);
    if (!config) {
      std::fprintf(stderr, "command-probe: --app-config %s: %s\n", options->app_config->c_str(),
                   config.error().display().c_str());
      return 2;
    }
    infra::replace_app_config(std::move(*config));
  }

  std::optional<ScratchFolder> scratch;
  if (!options->data) scratch.emplace();
  const std::filesystem::path data =
      options->data ? std::filesystem::path(*options->data) : scratch->path();
  if (data.empty()) {
    std::fputs("command-probe: cannot make a temporary folder\n", stderr);
    return 1;
  }
  // The folder stands where LOCALAPPDATA would: the data folder is inside it.
  const auto paths = infra::DataPaths::in(data / infra::kAppIdentifier);

  std::unique_ptr<std::ofstream> events;
  if (options->events) {
    events = std::make_unique<std::ofstream>(*options->events, std::ios::binary | std::ios::trunc);
    if (!*events) {
      std::fprintf(stderr, "command-probe: cannot write %s\n", options->events->c_str());
      return 1;
    }
  }

  // Log lines go only to the in-memory ring the page reads, never to a file or the console, so
  // the reply stays alone on standard output.
  auto [lines_tx, lines_rx] = zor_core::sync::unbounded<std::string>();
  auto sink = std::make_shared<infra::logging::LogSink>(std::move(lines_tx));
  zor_core::log::install_pipeline(zor_core::log::Pipeline{
      zor_core::log::Filter::parse_or_default(zor_core::log::kDefaultFilter),
      {infra::logging::make_ui_sink(sink)}});

  // Secrets in memory only, filled before the state is built, as start-up reads the keyring.
  auto credentials = std::make_shared<infra::secrets::MemoryCredentialStore>();
  for (auto& [name, value] : options->secrets) {
    if (auto put = infra::secrets::put_secret(*credentials, name, value); !put) {
      std::fprintf(stderr, "command-probe: --secret %s: %s\n", name.c_str(),
                   put.error().display().c_str());
      return 2;
    }
  }
  auto state = without_startup_trace([&] {
    tarn_agent::app::prepare_data_folder(paths);
    auto built = tarn_agent::program::build_app_state(paths, sink, credentials);
    if (built) tarn_agent::program::ensure_initial_project(**built);
    return built;
  });
  if (!state) {
    std::fprintf(stderr, "command-probe: %s\n", state.error().c_str());
    return 1;
  }

  auto app = std::make_shared<ProbeHandle>(std::move(events));
  FirstPassTicker ticker;
  // Declared after the state and the ticker, so it is stopped and joined before they go.
  std::jthread scheduler;
  if (options->scheduler) {
    auto first_pass = ticker.first_pass();
    scheduler =
        std::jthread([app, &ticker, &services = (*state)->turn_services](std::stop_token stop) {
          tarn_agent::program::scheduler::scheduler_loop(
              app, services, zor_core::time::system_clock(), ticker, stop);
        });
    first_pass.wait();
  }
  // Declared after the state and the handle, so its threads are joined before they go.
  tarn_agent::program::BackgroundTasks background;
  if (options->background) background.start(**state, app, std::move(lines_rx));
  std::promise<ipc::CallReply> replied;
  ipc::Call call{
      options->command, std::move(args).value(), app,
      ipc::ReplySender([&replied](ipc::CallReply r) { replied.set_value(std::move(r)); })};
  ipc::CallReply reply;
  {
    infra::WorkerPool runtime;
    if (!tarn_agent::main::invoke_handler(call, runtime, **state)) {
      reply = {ipc::CallReply::Kind::kRejection, ipc::command_not_found_text(options->command),
               std::nullopt};
    } else {
      reply = replied.get_future().get();
    }
  }
  if (reply.kind == ipc::CallReply::Kind::kValue) {
    const std::optional<std::string> turn_error =
        options->wait_turn ? app->turn_end().wait() : std::nullopt;
    std::printf("%s\n", reply.text.c_str());
    if (turn_error) {
      std::fprintf(stderr, "%s\n", turn_error->c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "%s\n", reply.text.c_str());
  return 1;
}
