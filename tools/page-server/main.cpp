// page-server [--data DIR] [--dialog-answers FILE] [--secret-service] [--test-commands]
// [--app-config FILE] [--install-dir DIR]: the page and its bridge on 127.0.0.1 for a browser. It
// builds the application state as start-up does, with DIR (a new temporary folder without it) as
// LOCALAPPDATA and an in-memory credential store
// (--secret-service: the desktop's Secret Service), serves the page behind a random token, and
// prints its URL as the first line of standard output; logs go to standard error. Calls reach
// the application's command handler; --test-commands puts `echo` (replies its arguments) and
// `emit_event` ({event, payload}: emits it, replies null) in front of it. Dialogs are answered
// from FILE, a JSON list of texts and nulls, in order (without it every dialog is cancelled).
// The page's exit ends the server with its code. The page's restart builds the application again
// from the same data folder, serves it on the same port behind the same token (so the open page
// only has to reload) and prints the URL again once it is served; the in-memory credential store
// and the remaining dialog answers carry over, as the desktop's would. --app-config FILE replaces
// the built-in application configuration (a JSON document: the updater's endpoints and key, the
// changelog's address). --install-dir DIR turns the page's updater on, installing into DIR; an
// installed update restarts the application as the page's restart does. Without it the updater
// is not available.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/log_forward.h"
#include "app/startup_files.h"
#include "infra/app_config.h"
#include "infra/data_paths.h"
#include "infra/help/help_install.h"
#include "infra/logging.h"
#include "infra/secrets/libsecret_credential_store.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/worker_pool.h"
#include "main/dispatcher.h"
#include "page_server.h"
#include "platform/event_hub.h"
#include "platform/page_bridge.h"
#include "platform/shell_services.h"
#include "platform/update_service.h"
#include "program/app_state.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/log.h"

namespace {

using namespace tarn_agent;

constexpr const char* kUsage =
    "usage: page-server [--data DIR] [--dialog-answers FILE] [--secret-service] "
    "[--test-commands] [--app-config FILE] [--install-dir DIR]\n";

constexpr const char* kHelp =
    "Serves the page and its bridge on 127.0.0.1 for a browser and prints the URL first.\n"
    "\n"
    "  --data DIR            use DIR as LOCALAPPDATA (a new temporary folder otherwise)\n"
    "  --dialog-answers FILE answer dialogs from FILE, a JSON list of texts and nulls, in order\n"
    "  --secret-service      keep secrets in the desktop's Secret Service, not in memory\n"
    "  --test-commands       add the commands echo and emit_event in front of the table\n"
    "  --app-config FILE     replace the built-in application configuration\n"
    "  --install-dir DIR     turn the page's updater on, installing into DIR\n"
    "  --help                print this text\n"
    "\n"
    "The page's exit ends the server with its code; its restart serves a new state on the\n"
    "same port behind the same token.\n";

struct Options {
  std::optional<std::string> data;
  std::optional<std::string> dialog_answers;
  std::optional<std::string> app_config;
  std::optional<std::string> install_dir;
  bool test_commands = false;
  bool secret_service = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--test-commands") {
      options.test_commands = true;
    } else if (arg == "--secret-service") {
      options.secret_service = true;
    } else if ((arg == "--data" || arg == "--dialog-answers") && i + 1 < argc) {
      (arg == "--data" ? options.data : options.dialog_answers) = argv[++i];
    } else if ((arg == "--app-config" || arg == "--install-dir") && i + 1 < argc) {
      (arg == "--app-config" ? options.app_config : options.install_dir) = argv[++i];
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

// What stays the same across restarts.
struct Served {
  tarn_agent::infra::DataPaths paths;
  std::shared_ptr<infra::logging::LogSink> sink;
  std::shared_ptr<infra::secrets::CredentialStore> credentials;
  platform::ScriptedDialogs& dialogs;
  // The pages' event streams attach here; the log lines reach them across restarts.
  std::shared_ptr<platform::EventHub> hub;
  bool test_commands = false;
  std::optional<std::filesystem::path> install_dir;
  std::string token = tools::page_server::random_token();
  int port = 0;
};

struct Outcome {
  int exit_code = 0;
  bool restart = false;
  int port = 0;
};

// One run of the application, from building its state until the page exits or restarts.
Outcome serve_once(Served& served) {
  // As start-up does: the skills, the runtime folders and the built help.db into the data folder
  // before the state opens it.
  app::prepare_data_folder(served.paths);
  infra::help::install_help_db(served.paths);
  auto state = program::build_app_state(served.paths, served.sink, served.credentials);
  if (!state) {
    std::fprintf(stderr, "page-server: %s\n", state.error().c_str());
    return {1, false, 0};
  }
  program::ensure_initial_project(**state);

  auto& hub = served.hub;
  std::atomic<int> exit_code{0};
  std::atomic<bool> restart{false};
  tools::page_server::PageServer* server = nullptr;
  auto app = std::make_shared<platform::ShellAppHandle>(
      hub, platform::ShellAppHandle::Process{[&](int code) {
                                               exit_code = code;
                                               if (server != nullptr) server->stop();
                                             },
                                             [&] {
                                               restart = true;
                                               if (server != nullptr) server->stop();
                                             }});

  infra::WorkerPool runtime;
  platform::ShellServices services;
  services.dialogs = &served.dialogs;
  if (served.install_dir) {
    infra::updater::UpdaterConfig updater = platform::updater_config_from(infra::app_config());
    updater.current_version = infra::app_version();
    updater.install_dir = *served.install_dir;
    platform::attach_updater(services, runtime, std::move(updater), [app] { app->restart(); });
  }
  const bool test_commands = served.test_commands;
  platform::PageBridge bridge(
      hub, app,
      [&runtime, test_commands, &services = **state](ipc::Call& call) {
        if (test_commands && test_command(call)) return true;
        return main::invoke_handler(call, runtime, services);
      },
      services);

  platform::EmbeddedAssets assets;
  tools::page_server::PageServer page_server(bridge, assets, served.token, served.port);
  server = &page_server;
  if (page_server.port() <= 0) {
    std::fputs("page-server: cannot bind 127.0.0.1\n", stderr);
    return {1, false, 0};
  }
  std::printf("%s\n", page_server.url().c_str());
  std::fflush(stdout);

  page_server.run();
  return {exit_code, restart, page_server.port()};
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::printf("%s\n%s", kUsage, kHelp);
      return 0;
    }
  }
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

  if (options->app_config) {
    std::ifstream in(*options->app_config, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto config = zor_core::json::parse_value(text);
    if (!in || !config) {
      std::fprintf(stderr, "page-server: cannot read %s: %s\n", options->app_config->c_str(),
                   config ? "unreadable" : config.error().display().c_str());
      return 2;
    }
    infra::replace_app_config(std::move(*config));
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
  // The folder stands where LOCALAPPDATA would: the data folder is inside it.
  const auto paths = infra::DataPaths::in(std::filesystem::path(data) / infra::kAppIdentifier);

  // Standard output carries only the URL; the log goes to standard error and to the page.
  auto [lines_tx, lines_rx] = zor_core::sync::unbounded<std::string>();
  auto sink = std::make_shared<infra::logging::LogSink>(std::move(lines_tx));
  zor_core::log::install_pipeline(zor_core::log::Pipeline{
      infra::logging::filter_from_env().filter,
      {infra::logging::make_console_sink(stderr, infra::logging::console_colour(stderr)),
       infra::logging::make_ui_sink(sink)}});

  std::shared_ptr<infra::secrets::CredentialStore> credentials;
  if (options->secret_service) {
    credentials = std::make_shared<infra::secrets::LibsecretCredentialStore>();
  } else {
    credentials = std::make_shared<infra::secrets::MemoryCredentialStore>();
  }
  platform::ScriptedDialogs dialogs(std::move(answers));
  auto hub = std::make_shared<platform::EventHub>();
  auto log_handle =
      std::make_shared<platform::ShellAppHandle>(hub, platform::ShellAppHandle::Process{});
  std::jthread forwarder([log_handle, lines = std::move(lines_rx)](std::stop_token stop) mutable {
    app::forward_log_lines(log_handle, std::move(lines), stop);
  });
  std::optional<std::filesystem::path> install_dir;
  if (options->install_dir) install_dir = std::filesystem::path(*options->install_dir);
  Served served{paths, sink, credentials, dialogs, hub, options->test_commands, install_dir};
  for (;;) {
    const Outcome outcome = serve_once(served);
    if (!outcome.restart) return outcome.exit_code;
    served.port = outcome.port;
  }
}
