#define G_LOG_DOMAIN "tarn-test"
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/log_forward.h"
#include "infra/logging.h"
#include "platform/glib_log.h"
#include "support/temp_dir.h"

namespace tarn_agent::platform {
namespace log_bridge_test {

namespace logging = tarn_agent::infra::logging;

TEST(GlibLogBridge, AWarningOfGlibReachesTheLogFile) {
  zor_test::TempDir dir;
  const auto file = dir.path() / "logs" / "zor.log";
  {
    auto sink = logging::make_file_sink(file);
    ASSERT_TRUE(sink.has_value());
    auto pipeline = std::make_shared<zor_core::log::Pipeline>();
    pipeline->filter = zor_core::log::Filter::parse_or_default(zor_core::log::kDefaultFilter);
    pipeline->sinks.push_back(sink->first);
    // The pipeline is global, so it is set before the messages are logged and taken out again
    // before the sink's guard goes.
    zor_core::log::replace_pipeline_for_testing(pipeline);
    install_glib_log_bridge();
    g_warning("ウィンドウの警告 %d", 42);
    g_debug("filtered out");
    zor_core::log::replace_pipeline_for_testing(nullptr);
  }  // the guard writes out the queue
  const std::string text = zor_test::read_file_bytes(file);
  // The GLib domain becomes the target of the line, after the padded level.
  EXPECT_NE(text.find("  WARN tarn-test: ウィンドウの警告 42\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("filtered out"), std::string::npos);
}

TEST(GlibLogBridge, LevelsMap) {
  using zor_core::log::Level;
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_CRITICAL), Level::kError);
  // The fatal flag is a separate bit beside the level and must not disturb the mapping.
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), Level::kError);
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_WARNING), Level::kWarn);
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_MESSAGE), Level::kInfo);
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_INFO), Level::kInfo);
  EXPECT_EQ(glib_log_level(G_LOG_LEVEL_DEBUG), Level::kDebug);
}

TEST(ForwardLogLines, EachLineBecomesALogLineEventUntilTheChannelCloses) {
  auto app = std::make_shared<ipc::RecordingAppHandle>();
  auto [sender, receiver] = zor_core::sync::unbounded<std::string>();
  ASSERT_TRUE(sender.send("2025-01-02T03:04:05.000000Z  INFO a: 日本語 \"q\"").has_value());
  ASSERT_TRUE(sender.send("second").has_value());
  // Both lines are already queued when the thread starts. The default stop token can never be
  // stopped, so only the closing of the channel can end the loop.
  std::thread forwarder(app::forward_log_lines, app, std::move(receiver), std::stop_token{});
  { auto gone = std::move(sender); }
  // Returns only because the sender was destroyed just above; with a sender still alive the thread
  // would keep waiting.
  forwarder.join();
  EXPECT_EQ(app->emitted(),
            (std::vector<ipc::RecordingAppHandle::Emitted>{
                {"log:line", R"({"line":"2025-01-02T03:04:05.000000Z  INFO a: 日本語 \"q\""})"},
                {"log:line", R"({"line":"second"})"}}));
}

}  // namespace log_bridge_test
}  // namespace tarn_agent::platform
