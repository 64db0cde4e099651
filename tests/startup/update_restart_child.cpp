// The program's update path in a process of its own, for updater_test: it takes the
// single-instance lock, wires the page's update calls and the restart as the program does (an
// installed update restarts into the installed program), checks, installs and runs the main
// loop until the restart ends it. Each progress event and the install's reply are printed on
// standard output, one JSON line each. The lock's path is exported as TARN_TEST_LOCK for the
// program the restart starts.
//
// update_restart_child MANIFEST_URL PUBKEY INSTALL_DIR DATA_DIR [ARGS...]
// Exit codes: 0 after the restart; 3 no update; 4 the check or the install failed (its text
// printed); 5 the lock could not be taken; 6 started by a restart of its own (a restart that
// started this program instead of the installed one), which must not install again.
#include <glib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/single_instance.h"
#include "infra/worker_pool.h"
#include "platform/event_hub.h"
#include "platform/process_control.h"
#include "platform/update_service.h"

namespace {

namespace fs = std::filesystem;
using namespace tarn_agent;

[[noreturn]] void end_with(int code, const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) end_with(2, "usage: update_restart_child MANIFEST_URL PUBKEY INSTALL_DIR DATA_DIR");
  if (getenv("TARN_TEST_LOCK") != nullptr) end_with(6, "started by its own restart");
  const fs::path install_dir = argv[3];
  const app::InstancePaths paths = app::instance_paths(argv[4]);
  auto taken = app::InstanceLock::try_take(paths);
  if (!taken || !*taken) end_with(5, "lock not taken");
  std::optional<app::InstanceLock> instance = std::move(*taken);
  instance->serve([](app::SecondStart) {});
  setenv("TARN_TEST_LOCK", paths.lock.c_str(), 1);

  platform::ProcessHooks hooks;
  hooks.release_instance = [&instance] { instance->release(); };
  hooks.program = install_dir / "tarn-agent";
  auto handle = std::make_shared<platform::ShellAppHandle>(
      std::make_shared<platform::EventHub>(), platform::window_process_control(std::move(hooks)));

  infra::WorkerPool runtime(2);
  platform::ShellServices services;
  infra::updater::UpdaterConfig config;
  config.endpoints = {argv[1]};
  config.pubkey = argv[2];
  config.current_version = "0.15.0";
  config.install_dir = install_dir;
  platform::attach_updater(services, runtime, std::move(config), [handle] { handle->restart(); });

  auto progress = [](nlohmann::ordered_json event) {
    std::printf("%s\n", event.dump().c_str());
    std::fflush(stdout);
  };
  services.check_update(ipc::ReplySender([&](ipc::CallReply checked) {
    if (checked.kind == ipc::CallReply::Kind::kRejection) end_with(4, checked.text);
    if (checked.text == "null") end_with(3, "no update");
    services.install_update(progress, ipc::ReplySender([](ipc::CallReply installed) {
                              if (installed.kind == ipc::CallReply::Kind::kRejection) {
                                end_with(4, installed.text);
                              }
                              std::printf("installed\n");
                              std::fflush(stdout);
                            }));
  }));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 1;
}
