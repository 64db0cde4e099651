/*
 * Tests how the changelog is found and fetched, and how the settings remember which version was
 * announced or seen. The changelog address is derived from the first updater endpoint in the app's
 * configuration, then fetched from servers on the loopback address that answer normally, redirect,
 * stall, or send without end. The release-notes tests work on a slot that joins the settings in
 * memory with a function saving them to a file, and they check both sides. Results carry either a
 * value or an error text, and many of those texts are compared exactly.
 */
#include "commands/update/update_commands.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <future>
#include <limits>
#include <thread>

#include "infra/settings/settings_file.h"
#include "support/loopback_provider.h"
#include "support/temp_dir.h"

namespace update = tarn_agent::commands::update;
namespace settings = tarn_agent::infra::settings;
using tarn_agent::ipc::RecordingAppHandle;

namespace update_commands_test {

// A braced argument becomes a JSON array, so config_with({"u"}) gives the endpoints ["u"], while
// config_with("u") gives a bare string, which one case below relies on.
nlohmann::json config_with(nlohmann::json endpoints) {
  return {{"version", "0.15.0"}, {"plugins", {{"updater", {{"endpoints", endpoints}}}}}};
}

TEST(UpdateCommands, ChangelogAddress) {
  EXPECT_EQ(update::changelog_address(config_with({"https://example.test/app/latest.json"})),
            "https://example.test/app/CHANGELOG.md");
  // Only the first endpoint decides, so the number after it does no harm; the reverse order is
  // among the failing cases below.
  EXPECT_EQ(update::changelog_address(config_with({"https://a.test/x/latest.json", 3})),
            "https://a.test/x/CHANGELOG.md");
  // Each of these lacks something the address needs: a file name after the last slash, a host, any
  // slash at all, a first entry, a first entry that is text, an array, or the updater section
  // itself.
  const nlohmann::json none[] = {
      config_with({"https://example.test/app/"}),
      config_with({"/latest.json"}),
      config_with({"latest.json"}),
      config_with(nlohmann::json::array()),
      config_with({7, "https://example.test/app/latest.json"}),
      config_with("https://example.test/app/latest.json"),
      {{"version", "0.15.0"}, {"plugins", nlohmann::json::object()}},
  };
  for (const auto& config : none) {
    SCOPED_TRACE(config.dump());
    EXPECT_EQ(update::changelog_address(config), std::nullopt);
    auto fetched = update::fetch_changelog(config);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), "配信元の URL を特定できませんでした");
  }
}

// Serves one real changelog and three redirects: one that leads to it, one that leads back to
// itself, and one that leaves HTTP for a file address.
class ChangelogServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/app/CHANGELOG.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("# 変更履歴\n\n## v0.15.0\n- 追加 \"引用\" \\ ✓\n", "text/markdown");
    });
    server_.Get("/moved/CHANGELOG.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/app/CHANGELOG.md", 302);
    });
    server_.Get("/loop/CHANGELOG.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/loop/CHANGELOG.md", 302);
    });
    server_.Get("/file/CHANGELOG.md", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd", 302);
    });
    // Binding happens before the thread starts, so port_ is already set when a test builds its
    // configuration.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: a request waits in the backlog until the loop accepts it.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    // Must come before the join, since the thread stays in the listening loop until the server is
    // stopped.
    server_.stop();
    thread_.join();
  }
  // Names latest.json, which has no route here; the code under test swaps the last segment, so
  // "/app" leads to a request for /app/CHANGELOG.md.
  nlohmann::json config(const std::string& folder) const {
    return config_with({"http://127.0.0.1:" + std::to_string(port_) + folder + "/latest.json"});
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(ChangelogServer, TheBodyComesBackByteForByte) {
  auto fetched = update::fetch_changelog(config("/app"));
  ASSERT_TRUE(fetched) << fetched.error();
  // Non-ASCII text, quotes, a backslash and the final newline must all survive unchanged.
  EXPECT_EQ(*fetched, "# 変更履歴\n\n## v0.15.0\n- 追加 \"引用\" \\ ✓\n");
}

TEST_F(ChangelogServer, RedirectsAreFollowedOnHttpOnlyAndNotForEver) {
  auto moved = update::fetch_changelog(config("/moved"));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, "# 変更履歴\n\n## v0.15.0\n- 追加 \"引用\" \\ ✓\n");
  auto looping = update::fetch_changelog(config("/loop"));
  ASSERT_FALSE(looping);
  EXPECT_THAT(looping.error(), ::testing::HasSubstr("redirect"));
  auto to_file = update::fetch_changelog(config("/file"));
  ASSERT_FALSE(to_file);
  // The error must not be the plain status text: that would mean the redirect was taken as a final
  // answer instead of being refused for its scheme.
  EXPECT_NE(to_file.error(), "取得できませんでした（HTTP 302）");
}

TEST_F(ChangelogServer, AMissingFileGivesItsStatus) {
  // No route matches this folder, so the server itself answers 404.
  auto fetched = update::fetch_changelog(config("/other"));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "取得できませんでした（HTTP 404）");
}

TEST(UpdateCommandsHttp, AClosedPortGivesTheLibraryText) {
  // Port 0 from the zeroed address lets the system pick a free port; getsockname then tells which
  // one, and closing the socket leaves it without a listener.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);  // nobody listens there now
  auto fetched = update::fetch_changelog(config_with(
      {"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/app/latest.json"}));
  ASSERT_FALSE(fetched);
  // The first letter is left out so that both "Connect" and "connect" match.
  EXPECT_THAT(fetched.error(), ::testing::HasSubstr("onnect"));
}

TEST(UpdateCommandsHttp, AServerThatStopsSendingEndsAtTheTimeLimit) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Keeps the server's side of the connection open until the fetch has returned; closing it
  // earlier would end the transfer as cut short rather than by time.
  std::promise<void> done;
  std::thread server([&] {
    const int client = accept(listener, nullptr, nullptr);
    char buffer[4096];
    (void)read(client, buffer, sizeof buffer);
    // Promises 1000 bytes but sends 7, so the client has a valid head and goes on waiting for the
    // rest. The length written leaves out the literal's closing zero byte.
    const char head[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial";
    (void)write(client, head, sizeof head - 1);
    done.get_future().wait();  // then nothing more until the client gives up
    close(client);
  });
  auto fetched = update::fetch_changelog(
      config_with(
          {"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/app/latest.json"}),
      {}, update::ChangelogLimits{.timeout = std::chrono::seconds(1)});
  // The server thread is released and joined before the first assertion on the result, because a
  // failed ASSERT returns at once and destroying a joinable std::thread ends the program.
  done.set_value();
  server.join();
  close(listener);
  ASSERT_FALSE(fetched);
  EXPECT_THAT(fetched.error(), ::testing::HasSubstr("timed out"));
}

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

// The changelog is fetched by itself at start: a long or endless one is refused once it passes
// the limit, a failed status is told without its body, and the peer sees the client leave
// after a few megabytes (the limit and the sockets' buffers).
TEST(UpdateCommandsHttp, ALongOrEndlessChangelogIsRefusedAtItsLimit) {
  struct Case {
    const char* name;
    zor_test::Answer answer;
    std::string want;
  };
  // The same defaults that fetch_changelog uses when no limits are passed, so the expected text
  // and the byte bound follow a change of body_limit.
  const update::ChangelogLimits limits;
  const std::string too_long =
      fmt::format("the changelog is longer than {} bytes", limits.body_limit);
  // The first case is finite, 2048 * kMiB = 2147483648 bytes, the others never end by themselves.
  // With status 500 the status text wins over the length error.
  const Case cases[] = {
      {"2_GiB",
       zor_test::repeated_answer(200, "text/markdown", "# 変更履歴\n", "- x\n", 2048 * kMiB),
       too_long},
      {"endless", zor_test::repeated_answer(200, "text/markdown", "", "- x\n", kEndless), too_long},
      {"endless_500", zor_test::repeated_answer(500, "text/plain", "", "E", kEndless),
       "取得できませんでした（HTTP 500）"},
  };
  zor_test::LoopbackProvider host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.answer(c.answer);
    auto fetched = update::fetch_changelog(config_with({host.base_url() + "/latest.json"}));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), c.want);
    const zor_test::Written written = host.wait_ended();
    EXPECT_TRUE(written.client_left);
    // The 32 MiB on top of the limit allow for data already written into socket buffers when the
    // client leaves.
    EXPECT_LT(written.bytes, limits.body_limit + 32 * kMiB);
  }
}

TEST(UpdateCommandsHttp, AStopEndsTheFetch) {
  zor_test::LoopbackProvider host;
  host.answer(zor_test::Answer{200, "text/markdown",
                               [&host](std::uint64_t index) -> std::optional<std::string> {
                                 // The first piece goes out at once, the next waits at a gate that
                                 // this test never opens, so the fetch cannot finish by receiving
                                 // the whole body.
                                 if (index == 0) return std::string("# 変更履歴\n");
                                 if (!host.pass_gate()) return std::nullopt;
                                 return std::string("## [0.15.0]\n");
                               }});
  std::stop_source stop;
  auto fetched = std::async(std::launch::async, [&] {
    return update::fetch_changelog(config_with({host.base_url() + "/latest.json"}),
                                   stop.get_token());
  });
  // Makes sure the answer is under way, so the stop hits a running transfer and not one that has
  // yet to begin.
  host.wait_written(1);
  stop.request_stop();
  auto got = fetched.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "stopped");
}

class ReleaseNotes : public ::testing::Test {
 protected:
  // The save function captures this, so a slot must not outlive the fixture. It refers to
  // settings_, which lets tests read a change there after a call.
  update::SettingsSlot slot() {
    return {settings_, [this](const settings::Settings& record) {
              return settings::save_settings_to_file(record, file_);
            }};
  }
  zor_test::TempDir dir_;
  // The fixture does not create the vault folder, so a successful save has to do that too.
  std::filesystem::path file_ = dir_.path() / "vault" / "settings.json";
  tarn_agent::app::GlobalSettings settings_;
};

TEST_F(ReleaseNotes, FirstStartRecordsTheRunningVersion) {
  auto s = slot();
  // The second call shows that the version recorded by the first is not then taken as something to
  // announce.
  for (int call = 0; call < 2; ++call) {
    auto target = update::release_notes_target(s, "0.15.0");
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(*target, std::nullopt);
  }
  // Read back from disk, because the value in memory would not show that it was saved.
  EXPECT_EQ(settings::load_settings_from(file_, settings::LoadMode::kReadOnly)
                .last_seen_release_notes_version,
            "0.15.0");
}

TEST_F(ReleaseNotes, AnotherRecordedVersionIsDueUntilSeen) {
  // An older program counts too.
  settings_.update([](settings::Settings& s) { s.last_seen_release_notes_version = "0.16.0"; });
  auto s = slot();
  // Asking twice gives the same answer: the query leaves a differing record alone, and only
  // mark_release_notes_seen settles it.
  for (int call = 0; call < 2; ++call)
    EXPECT_EQ(*update::release_notes_target(s, "0.15.0"), "0.15.0");
  ASSERT_TRUE(update::mark_release_notes_seen(s, "0.15.0"));
  EXPECT_EQ(*update::release_notes_target(s, "0.15.0"), std::nullopt);
}

TEST_F(ReleaseNotes, EachNewVersionIsAnnouncedOnce) {
  auto s = slot();
  RecordingAppHandle app;
  EXPECT_EQ(*update::notify_update_available(s, app, "9.9.9"), true);
  EXPECT_EQ(*update::notify_update_available(s, app, "9.9.9"), false);
  // As plain text "9.9.10" sorts before "9.9.9", so this case would fail if new versions were
  // recognised by string order.
  EXPECT_EQ(*update::notify_update_available(s, app, "9.9.10"), true);
  EXPECT_THAT(
      app.notifications(),
      ::testing::ElementsAre(
          RecordingAppHandle::Notification{
              "tarn-agent",
              "新しいバージョン v9.9.9 があります。設定の「このアプリについて」から更新できます。"},
          RecordingAppHandle::Notification{
              "tarn-agent",
              "新しいバージョン v9.9.10 "
              "があります。設定の「このアプリについて」から更新できます。"}));
  EXPECT_EQ(settings::load_settings_from(file_, settings::LoadMode::kReadOnly)
                .last_notified_update_version,
            "9.9.10");
}

TEST_F(ReleaseNotes, NotificationsOffStillRecords) {
  settings_.update([](settings::Settings& s) { s.notifications_enabled = false; });
  auto s = slot();
  RecordingAppHandle app;
  // The reply is still true and the version is still recorded; only the notification is left out.
  EXPECT_EQ(*update::notify_update_available(s, app, "9.9.9"), true);
  EXPECT_TRUE(app.notifications().empty());
  EXPECT_EQ(settings_.copy().last_notified_update_version, "9.9.9");
}

TEST_F(ReleaseNotes, ASaveFailureIsTheReplyAndTheValueStaysInMemory) {
  // Turns settings.json itself into a folder with something in it, so writing the file cannot
  // succeed.
  std::filesystem::create_directories(file_ / "in the way");  // a folder where the file goes
  auto s = slot();
  RecordingAppHandle app;
  auto first = update::notify_update_available(s, app, "9.9.9");
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error(), ::testing::HasSubstr("save_settings_to_disk"));
  // The first call already put 9.9.9 into memory despite the failed save, so this one finds
  // nothing new and reports no error.
  EXPECT_EQ(*update::notify_update_available(s, app, "9.9.9"), false);
  EXPECT_FALSE(update::mark_release_notes_seen(s, "0.15.0"));
  EXPECT_EQ(settings_.copy().last_seen_release_notes_version, "0.15.0");
}

}  // namespace update_commands_test
