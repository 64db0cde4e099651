// A real store in a temp folder with one conversation and the user message of its turn, a
// recording application handle and the application state whose services the turns get. The data
// folder points into the temp folder, and so does the vault: the data folder's, or with
// kWorkingFolder the folder "work/vault" (a vault a cloned repository may bring).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "infra/data_paths.h"
#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "ipc/app_handle.h"
#include "program/app_state.h"
#include "store/db.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarn_agent::session::testing {

// Records like RecordingAppHandle and lets a test wait for the n-th emit of an event.
class WaitingAppHandle final : public ipc::RecordingAppHandle {
 public:
  void emit_json(std::string_view event, std::string payload_json) override;
  // The payload of the n-th (1-based) emit of the event, once it happened.
  std::string wait_for(std::string_view event, size_t n = 1);

 private:
  std::mutex wait_mu_;
  std::condition_variable changed_;
};

enum class VaultInUse { kStandard, kWorkingFolder };

class SessionFixture : public ::testing::Test {
 protected:
  // parts: what the application state holds besides its defaults (a help index, say).
  explicit SessionFixture(program::AppStateParts parts = {},
                          VaultInUse vault = VaultInUse::kStandard);

  // The recorded events as "name payload" lines.
  std::vector<std::string> events() const;
  std::filesystem::path db_path() const { return dir_.path() / "zor.db"; }

  zor_test::TempDir dir_;
  const infra::DataPaths paths_;
  std::shared_ptr<zor_core::store::Store> store_;
  std::pair<zor_core::sync::Sender<std::string>, zor_core::sync::Receiver<std::string>> lines_ =
      zor_core::sync::unbounded<std::string>();
  program::AppState state_;
  std::shared_ptr<WaitingAppHandle> app_ = std::make_shared<WaitingAppHandle>();
  const TurnServices& services_ = state_.turn_services;
  std::string conv_id_;
  std::string turn_id_;
};

}  // namespace tarn_agent::session::testing
