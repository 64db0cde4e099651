// The window's thread stays free while a command waits: detect_runtimes against a runtime whose
// version probe takes a second, called from a GLib main loop as the page bridge calls it, while
// a 50 ms timer keeps firing.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/worker_pool.h"
#include "ipc/app_handle.h"
#include "ipc/call.h"
#include "main/dispatcher.h"
#include "program/app_state.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/sync.h"

namespace tarn_agent {
namespace main_loop_test {

struct LoopRun {
  GMainLoop* loop = nullptr;
  int ticks = 0;
  int ticks_at_reply = -1;
  std::string reply;
};

TEST(MainLoop, AnswersItsTimerWhileDetectRuntimesWaitsOnASlowProbe) {
  zor_test::TempDir dir;
  const auto bin = dir.path() / "bin";
  const auto python = dir.write("bin/python", "#!/bin/sh\nsleep 1\necho 'Python 3.99.0'\n");
  ::chmod(python.c_str(), 0755);
  zor_test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  const tarn_agent::infra::DataPaths paths =
      tarn_agent::infra::DataPaths::in(dir.path() / tarn_agent::infra::kAppIdentifier);

  auto [tx, rx] = zor_core::sync::unbounded<std::string>();
  program::AppState state(
      paths, std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir.path())),
      std::make_shared<infra::logging::LogSink>(std::move(tx)),
      std::make_shared<infra::secrets::MemoryCredentialStore>());
  auto app = std::make_shared<ipc::RecordingAppHandle>();
  infra::WorkerPool pool(1);

  LoopRun run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        ++static_cast<LoopRun*>(data)->ticks;
        return G_SOURCE_CONTINUE;
      },
      &run);
  // The reply is posted back to the loop, as the page bridge's replies are.
  ipc::Call call{"detect_runtimes", nlohmann::json{{"force", true}}, app,
                 ipc::ReplySender([&run](ipc::CallReply reply) {
                   auto* text = new std::string(std::move(reply.text));
                   g_idle_add_full(
                       G_PRIORITY_DEFAULT,
                       [](gpointer data) -> gboolean {
                         auto* pair = static_cast<std::pair<LoopRun*, std::string*>*>(data);
                         pair->first->reply = *pair->second;
                         pair->first->ticks_at_reply = pair->first->ticks;
                         g_main_loop_quit(pair->first->loop);
                         delete pair->second;
                         delete pair;
                         return G_SOURCE_REMOVE;
                       },
                       new std::pair<LoopRun*, std::string*>(&run, text), nullptr);
                 })};
  ASSERT_TRUE(main::invoke_handler(call, pool, state));
  g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);

  EXPECT_NE(run.reply.find("\"Python 3.99.0\""), std::string::npos) << run.reply;
  // A second of probing is about twenty ticks; a loop held by the probe gets none.
  EXPECT_GE(run.ticks_at_reply, 5);
}

}  // namespace main_loop_test
}  // namespace tarn_agent
