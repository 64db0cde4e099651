// A real store in a temp folder with one conversation and the user message of its turn, a
// recording application handle and the session host state bound to it. The data folder points
// into the temp folder, so the vault is the temp folder's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ipc/app_handle.h"
#include "session/host_state.h"
#include "store/db.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarn_agent::session::testing {

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture();

  // The recorded events as "name payload" lines.
  std::vector<std::string> events() const;
  std::filesystem::path db_path() const { return dir_.path() / "zor.db"; }

  zor_test::TempDir dir_;
  zor_test::ScopedEnv data_home_;
  std::shared_ptr<zor_core::store::Store> store_;
  std::shared_ptr<ipc::RecordingAppHandle> app_ = std::make_shared<ipc::RecordingAppHandle>();
  HostState state_{*app_};
  std::string conv_id_;
  std::string turn_id_;
};

}  // namespace tarn_agent::session::testing
