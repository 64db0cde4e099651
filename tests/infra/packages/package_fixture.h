// A data folder of its own with a runtime workspace, small shell-script managers, a sink that
// collects lines, and (for the commands) an application state with a recording handle.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/packages/package_job.h"
#include "infra/data_paths.h"
#include "infra/logging.h"
#include "infra/packages/package_run.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "infra/secrets/memory_credential_store.h"
#include "ipc/app_handle.h"
#include "program/app_state.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/json/text_reader.h"
#include "util/sync.h"

namespace tarn_agent::packages_test {

namespace fs = std::filesystem;

class Lines {
 public:
  infra::packages::LineSink sink() {
    return [this](std::string line) {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    };
  }
  std::vector<std::string> get() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class PackageFixture : public testing::Test {
 protected:
  PackageFixture() {
    workspace_.ensure();
    env_.workspace = workspace_;
  }

  fs::path runtime() const { return workspace_.root(); }
  // An executable shell script at `where` (relative to the temp folder).
  fs::path script(const fs::path& where, const std::string& body) const {
    fs::path file = dir_.write(where, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
  // A fake manager outside the workspace, configured through runtime_paths.
  fs::path fake(const std::string& name, const std::string& body) {
    fs::path file = script(fs::path("bin") / name, body);
    env_.runtime_paths[name] = file.string();
    return file;
  }

  zor_test::TempDir dir_;
  const tarn_agent::infra::DataPaths paths_ =
      tarn_agent::infra::DataPaths::in(dir_.path() / tarn_agent::infra::kAppIdentifier);
  // The one the application state builds from the same data folder.
  const infra::runtime_workspace::RuntimeWorkspace workspace_{paths_.runtime_root()};
  infra::runtime_workspace::RuntimeEnv env_;
  Lines lines_;
};

// With an application state and a recording handle; fakes go into the settings.
class PackageCommandFixture : public PackageFixture {
 protected:
  PackageCommandFixture() {
    state_ = std::make_unique<program::AppState>(
        paths_, std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())),
        std::make_shared<infra::logging::LogSink>(log_lines_.first),
        std::make_shared<infra::secrets::MemoryCredentialStore>());
    app_ = std::make_shared<ipc::RecordingAppHandle>();
  }

  fs::path fake_setting(const std::string& name, const std::string& body) {
    fs::path file = fake(name, body);
    state_->settings.update(
        [&](infra::settings::Settings& settings) { settings.runtime_paths[name] = file.string(); });
    return file;
  }
  // The `line` of every runtime:install event, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : app_->emitted()) {
      if (e.event != "runtime:install") continue;
      out.push_back(zor_core::json::parse_value(e.payload_json)->at("line").get<std::string>());
    }
    return out;
  }

  std::pair<zor_core::sync::Sender<std::string>, zor_core::sync::Receiver<std::string>> log_lines_ =
      zor_core::sync::unbounded<std::string>();
  std::unique_ptr<program::AppState> state_;
  std::shared_ptr<ipc::RecordingAppHandle> app_;
  // What the package jobs reach of the state.
  commands::packages::PackageServices services() const {
    return {state_->settings, state_->runtimes, state_->mcp, *state_->store};
  }
};

}  // namespace tarn_agent::packages_test
