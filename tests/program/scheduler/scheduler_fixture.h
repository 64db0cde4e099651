// A scheduler's surroundings for tests: a data folder and a work root in a temp folder, a real
// store file, the application state with an in-memory credential store, an application handle
// that records events (and lets a test wait for one), the session host state bound to it, and
// TZ=Asia/Tokyo. The settings use a local provider (no key needed) unless a test changes them.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "infra/secrets/memory_credential_store.h"
#include "ipc/app_handle.h"
#include "program/app_state.h"
#include "store/tasks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarn_agent::program::scheduler::testing {

class WaitingAppHandle final : public ipc::RecordingAppHandle {
 public:
  using RecordingAppHandle::RecordingAppHandle;
  void emit_json(std::string_view event, std::string payload_json) override;
  // The payload of the first emit of the event, once it happened.
  std::string wait_for(std::string_view event);

 private:
  std::mutex wait_mu_;
  std::condition_variable changed_;
};

class SchedulerFixture : public ::testing::Test {
 protected:
  SchedulerFixture();

  // Replaces the global settings in both places the session host reads them.
  void set_settings(const infra::settings::Settings& settings);
  std::string sql(const std::string& query) const;
  zor_core::store::Task add_task(zor_core::store::TaskKind kind, const std::string& payload,
                                 zor_core::store::TaskSchedule schedule,
                                 std::optional<std::string> project_id = std::nullopt,
                                 std::optional<std::string> cwd = std::nullopt);
  // A tool task that lists the work root, due at once.
  zor_core::store::Task add_list_dir_task();
  std::filesystem::path db_path() const { return dir_.path() / "zor.db"; }

  zor_test::TempDir dir_;
  const infra::DataPaths paths_;
  zor_test::ScopedEnv tz_{"TZ", "Asia/Tokyo"};
  std::filesystem::path work_root_;
  std::shared_ptr<infra::secrets::MemoryCredentialStore> credentials_ =
      std::make_shared<infra::secrets::MemoryCredentialStore>();
  std::unique_ptr<AppState> state_;
  std::shared_ptr<WaitingAppHandle> app_;
  infra::settings::Settings settings_;
};

}  // namespace tarn_agent::program::scheduler::testing
