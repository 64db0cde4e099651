// page-server [--data DIR] [--dialog-answers FILE] [--test-commands]: the page and its bridge
// on 127.0.0.1 for a browser. It builds the application state as start-up does, with DIR (a new
// temporary folder without it) as LOCALAPPDATA, serves the page behind a random token, and
// prints its URL as the first line of standard output; logs go to standard error. Calls reach
// the application's command handler; --test-commands puts `echo` (replies its arguments) and
// `emit_event` ({event, payload}: emits it, replies null) in front of it. Dialogs are answered
// from FILE, a JSON list of texts and nulls, in order (without it every dialog is cancelled).
// The page's exit ends the server with its code.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infra/app_state.h"
#include "infra/log_forward.h"
#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/worker_pool.h"
#include "main/dispatcher.h"
#include "page_server.h"
#include "platform/event_hub.h"
#include "platform/page_bridge.h"
#include "platform/shell_services.h"
#include "util/json_write.h"
#include "util/log.h"

namespace {

using namespace tarn_agent;

constexpr const char* kUsage =
    "usage: page-server [--data DIR] [--dialog-answers FILE] [--test-commands]\n";

struct Options {
  std::optional<std::string> data;
  std::optional<std::string> dialog_answers;
  bool test_commands = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--test-commands") {
      options.test_commands = true;
    } else if ((arg == "--data" || arg == "--dialog-answers") && i + 1 < argc) {
      (arg == "--data" ? options.data : options.dialog_answers) = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

bool test_command(ipc::Call& call) {
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  if (args == nullptr || !args->is_object()) return false;
  if (call.name == "echo") {
    call.reply.resolve(zor_core::json::write_compact(*args));
    return true;
  }
  if (call.name == "emit_event") {
    const auto event = args->find("event");
    if (event == args->end() || !event->is_string()) {
      call.reply.reject("command emit_event missing required key event");
      return true;
    }
    const auto payload = args->find("payload");
    call.app->emit(event->get<std::string>(), payload == args->end() ? nlohmann::json() : *payload);
    call.reply.resolve("null");
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  std::vector<std::optional<std::string>> answers;
  if (options->dialog_answers) {
    std::ifstream in(*options->dialog_answers, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto read = platform::read_dialog_answers(text);
    if (!in || !read) {
      std::fprintf(stderr, "page-server: cannot read %s: %s\n", options->dialog_answers->c_str(),
                   read ? "unreadable" : read.error().c_str());
      return 2;
    }
    answers = std::move(*read);
  }

  std::filesystem::path data;
  if (options->data) {
    data = *options->data;
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "page-server-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fputs("page-server: cannot make a temporary folder\n", stderr);
      return 1;
    }
    data = pattern;
  }
  setenv("LOCALAPPDATA", data.c_str(), 1);

  // Standard output carries only the URL; the log goes to standard error and to the page.
  auto [lines_tx, lines_rx] = zor_core::sync::unbounded<std::string>();
  auto sink = std::make_shared<infra::logging::LogSink>(std::move(lines_tx));
  zor_core::log::install_pipeline(zor_core::log::Pipeline{
      infra::logging::filter_from_env(),
      {infra::logging::make_console_sink(stderr, infra::logging::console_colour_from_env()),
       infra::logging::make_ui_sink(sink)}});

  auto state =
      infra::build_app_state(sink, std::make_shared<infra::secrets::MemoryCredentialStore>());
  if (!state) {
    std::fprintf(stderr, "page-server: %s\n", state.error().c_str());
    return 1;
  }
  infra::ensure_initial_project(**state);

  auto hub = std::make_shared<platform::EventHub>();
  std::atomic<int> exit_code{0};
  tools::page_server::PageServer* server = nullptr;
  auto app = std::make_shared<platform::ShellAppHandle>(
      hub, state->get(),
      platform::ShellAppHandle::Process{[&](int code) {
                                          exit_code = code;
                                          if (server != nullptr) server->stop();
                                        },
                                        [] {
                                          zor_core::log::warn("tarn_agent::tools::page_server",
                                                              "restart is not available");
                                        }});

  infra::WorkerPool runtime;
  platform::ScriptedDialogs dialogs(std::move(answers));
  platform::ShellServices services;
  services.dialogs = &dialogs;
  const bool test_commands = options->test_commands;
  platform::PageBridge bridge(
      hub, app,
      [&runtime, test_commands](ipc::Call& call) {
        if (test_commands && test_command(call)) return true;
        return main::invoke_handler(call, runtime);
      },
      services);

  platform::EmbeddedAssets assets;
  tools::page_server::PageServer page_server(bridge, assets, tools::page_server::random_token());
  server = &page_server;
  if (page_server.port() <= 0) {
    std::fputs("page-server: cannot bind 127.0.0.1\n", stderr);
    return 1;
  }
  std::printf("%s\n", page_server.url().c_str());
  std::fflush(stdout);

  std::jthread forwarder([app, lines = std::move(lines_rx)](std::stop_token stop) mutable {
    infra::logging::forward_log_lines(app, std::move(lines), stop);
  });
  page_server.run();
  forwarder.request_stop();
  return exit_code;
}
