// tarn-agent: the desktop program. Start-up runs in a fixed order: where the files are (read
// from the environment here and nowhere else), the --clear-keyring option, the `.env` file,
// logging and GTK; then the shipped files, the application state and the initial project on a
// thread of their own while the main thread builds the shell's configuration and the hidden
// window with its page loading; then the shell's services, and the GTK loop, which runs until
// quit or restart ends every thread and child process (program::end_running_program). A second
// start hands its arguments to the running instance and ends with code 0 before any window or tray
// exists.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/clear_keyring.h"
#include "app/dotenv.h"
#include "app/single_instance.h"
#include "app/startup_files.h"
#include "infra/data_paths.h"
#include "infra/fatal.h"
#include "infra/help/help_install.h"
#include "infra/logging.h"
#include "infra/secrets/libsecret_credential_store.h"
#include "infra/updater/updater.h"
#include "infra/worker_pool.h"
#include "main/dispatcher.h"
#include "platform/desktop_shell.h"
#include "platform/event_hub.h"
#include "platform/gtk_dialogs.h"
#include "platform/main_loop.h"
#include "platform/page_bridge.h"
#include "platform/page_fonts.h"
#include "platform/process_control.h"
#include "platform/shell_services.h"
#include "platform/update_service.h"
#include "program/app_state.h"
#include "program/background.h"
#include "program/shutdown.h"
#include "session/partial_answer.h"
#include "util/log.h"

namespace {

namespace fs = std::filesystem;
namespace infra = tarn_agent::infra;
namespace platform = tarn_agent::platform;
namespace app = tarn_agent::app;
namespace program = tarn_agent::program;
namespace session = tarn_agent::session;

constexpr const char* kTarget = "tarn_agent::main";
constexpr const char* kInitFailed = "zor 初期化に失敗";
// A second start waits this long for the running instance to listen.
constexpr std::chrono::milliseconds kHandOverWait{5000};

std::string working_folder() {
  std::error_code error;
  const fs::path cwd = fs::current_path(error);
  return error ? std::string() : cwd.string();
}

// Steps 4 to 7: the shipped files, the runtime folders, the application state and the initial
// project; failures of the first three are logged inside.
zor_core::Result<std::unique_ptr<program::AppState>, std::string> build_state(
    const infra::DataPaths& paths, std::shared_ptr<infra::logging::LogSink> sink,
    app::DotenvOutcome dotenv) {
  app::prepare_data_folder(paths);
  infra::help::install_help_db(paths);
  // The key is read once the window is up (BackgroundTasks::read_startup_key): a locked keyring
  // holds a read until the user answers its password prompt.
  auto built = program::build_app_state(
      paths, std::move(sink), std::make_shared<infra::secrets::LibsecretCredentialStore>(),
      program::KeyRead::kLater, std::move(dotenv));
  if (built) {
    program::ensure_initial_project(**built);
    // Answers an earlier process was cut off in, before any turn can run.
    session::recover_partial_answers(*(*built)->store, paths);
  }
  return built;
}

}  // namespace

int main(int argc, char** argv) {
  // The data folder and the vault, once; the `.env` file may not move them (dotenv.h).
  const std::string cwd = working_folder();
  const infra::DataPaths paths = infra::DataPaths::from_environment(cwd);

  // 1. --clear-keyring, before anything else.
  const std::vector<std::string_view> arg_views(argv, argv + argc);
  if (app::wants_clear_keyring(arg_views)) {
    infra::secrets::LibsecretCredentialStore credentials;
    const auto failures = app::clear_keyring(paths, credentials);
    for (const app::ClearKeyringFailure& failure : failures) {
      std::fprintf(stderr, "%s\n", app::clear_keyring_failure_line(failure).c_str());
    }
    return failures.empty() ? 0 : 1;
  }

  // 2. The `.env` file.
  app::DotenvOutcome dotenv = app::load_dotenv(cwd.empty() ? fs::path(".") : fs::path(cwd));

  // Which instance this is decides whether it may trim the log file the first one appends to.
  const app::InstancePaths instance_paths = app::instance_paths(paths.data_dir());
  auto taken = app::InstanceLock::try_take(instance_paths);
  if (!taken) infra::fatal("single instance: " + taken.error());
  std::optional<app::InstanceLock> instance = std::move(*taken);
  const bool first = instance.has_value();

  // 3. Logging; the guard stays in this frame for the whole run.
  infra::logging::LoggingHandles handles = infra::logging::init_logging(paths.log_path(), first);
  // A second start hands its command line to the running instance before it builds or touches
  // anything of its own: no shipped files, no store, no sound thread, no initial project.
  if (!first) {
    std::vector<std::string> args(argv, argv + argc);
    auto sent =
        app::send_to_running_instance(instance_paths, {std::move(args), cwd}, kHandOverWait);
    if (!sent) infra::fatal("the running instance could not be reached: " + sent.error());
    std::_Exit(0);
  }

  // GTK starts first and alone: it sets the locale and may change the environment, which no
  // other thread may read meanwhile. Without a display the state is still built, and a failure
  // to build it is what the process ends with.
  if (!gtk_init_check(&argc, &argv)) {
    if (auto built = build_state(paths, handles.sink, std::move(dotenv)); !built) {
      infra::fatal(std::string(kInitFailed) + ": " + built.error());
    }
    infra::fatal("the display could not be opened");
  }

  // 4-7 run on a thread of their own while the main thread builds the hidden window and its page
  // starts loading: opening the store and its vault takes longer as the store grows, the
  // window's start does not. The window is shown only once the state is built, so a failed
  // build still ends the process before any window appears.
  auto state_build = std::async(std::launch::async, [&paths, sink = handles.sink, &dotenv] {
    return build_state(paths, sink, std::move(dotenv));
  });
  // The page's font list for the fonts installed here, beside the window's start (page_fonts.h).
  auto page_fonts = std::async(std::launch::async, platform::default_font_style_sheet);

  // 9 and the first half of 10: the generated configuration, then the window (hidden) with its
  // page loading.
  const platform::ShellConfig config = platform::build_shell_config_or_exit();
  platform::MainWindowOptions options;
  options.web_data_dir = paths.webview_dir();
  auto window = std::make_unique<platform::MainWindow>(*config.assets, std::move(options));
  window->add_style_sheet(page_fonts.get());

  auto built = state_build.get();
  if (!built) infra::fatal(std::string(kInitFailed) + ": " + built.error());
  program::AppState& state = **built;
  window->set_background(platform::page_background(
      state.settings.read([](const infra::settings::Settings& s) { return s.theme; })));
  // Declared after the state, so its threads are joined before the state goes.
  program::BackgroundTasks background;
  const auto sounds = background.start_sound_player(state);
  background.read_startup_key(state);

  // 8. The shell's services.
  auto hub = std::make_shared<platform::EventHub>();
  platform::GtkDialogs dialogs;
  std::function<void(app::SecondStart)> on_second;
  infra::WorkerPool runtime;
  platform::ProcessHooks hooks;
  hooks.before_end = [&state, &handles, &runtime, &background] {
    program::RunningProgram running{state, runtime, background, [&handles] {
                                      // writes out the queued lines
                                      handles.guard = infra::logging::WriterGuard();
                                    }};
    program::end_running_program(running);
  };
  hooks.release_instance = [&instance] {
    if (instance) instance->release();
  };
  // Read now: once an update has replaced the program, /proc/self/exe names the old image.
  std::error_code no_path;
  const fs::path program = fs::read_symlink("/proc/self/exe", no_path);
  hooks.program = program;
  hooks.retake_instance = [&instance, &instance_paths, &on_second] {
    auto again = app::InstanceLock::try_take(instance_paths);
    if (again && *again) {
      instance = std::move(*again);
      instance->serve(on_second);
    } else {
      zor_core::log::error(kTarget, "single-instance lock not taken back after a failed restart");
    }
  };
  auto app_handle = std::make_shared<platform::ShellAppHandle>(
      hub, platform::window_process_control(std::move(hooks)), sounds);
  platform::ShellServices services;
  services.dialogs = &dialogs;
  // The updater: endpoints and key from the configuration; the install folder is the program's.
  // An installed update ends this run by a restart into the new version.
  infra::updater::UpdaterConfig updater;
  updater.endpoints = config.updater_endpoints;
  updater.pubkey = config.updater_pubkey;
  updater.current_version = config.version;
  updater.install_dir = program.parent_path();
  platform::attach_updater(services, runtime, std::move(updater),
                           [app_handle] { app_handle->restart(); });

  platform::PageBridge bridge(
      hub, app_handle,
      [&runtime, &state](tarn_agent::ipc::Call& call) {
        return tarn_agent::main::invoke_handler(call, runtime, state);
      },
      services);

  // The rest of 10: the shell around the window, then the loop.
  platform::DesktopShell shell(std::move(window), bridge, app_handle);
  dialogs.set_parent(shell.window().window());
  on_second = [&shell](app::SecondStart start) {
    platform::post_to_main(
        [&shell, start = std::move(start)] { shell.on_second_instance(start.args, start.cwd); });
  };
  instance->serve(on_second);
  shell.window().show();

  // The set-up hook, once the loop runs: the tray, then the background tasks.
  platform::post_to_main([&] {
    if (auto tray = shell.create_tray(); !tray) infra::fatal(tray.error());
    background.start(state, app_handle, std::move(handles.lines));
  });
  zor_core::log::info(kTarget, "started", {zor_core::log::display("version", ZOR_VERSION)});
  gtk_main();
  std::_Exit(0);
}
