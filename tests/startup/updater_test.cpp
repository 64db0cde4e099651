// The updater against a loopback server: archives made by tar and signed by minisign; a good
// one replaces the install folder, a flipped byte or another key leaves it as it was, and an
// equal or older version is no update. The program's own path (an installed update restarts
// into the installed program) runs in a child process, update_restart_child.
#include "infra/updater/updater.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/loopback_provider.h"
#include "support/temp_dir.h"
#include "util/process.h"

// Drives the update check and install over HTTP, in this process and, for the restart, in a child
// started with a copy of environ. The fixture's server thread answers with whatever the manifest
// and served strings hold when a request comes in. A test therefore calls publish() and, if it
// wants a damaged download, changes served before it starts the check. No lock guards these
// strings, so they may change only while no request is running.
extern char** environ;

namespace tarn_agent::infra::updater {
namespace updater_test {

namespace fs = std::filesystem;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The macro's length counts the terminating zero: 3 bytes give 5, cut here to the 4 characters
  // of text.
  out.resize(out.size() - 1);
  return out;
}

// std::system returns a wait status, not a plain exit code, so callers compare it with 0 only. For
// commands joined by && a 0 means that each of them succeeded.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    const std::string d = "'" + dir.path().string() + "'";
    // Two key pairs: k signs good updates, o plays a foreign signer. -W makes keys without a
    // password, so signing never stops at a prompt.
    EXPECT_EQ(run("cd " + d +
                  " && minisign -G -W -p k.pub -s k.key && minisign -G -W -p o.pub "
                  "-s o.key"),
              0);
    dir.write("payload/tarn-agent", "new program");
    dir.write("payload/resources/x", "new resource");
    // Both signatures are written to app.tar.gz.minisig, so the first must be copied to good.sig
    // before the second overwrites it.
    EXPECT_EQ(run("cd " + d +
                  " && tar -czf app.tar.gz -C payload . && minisign -S -s k.key -m "
                  "app.tar.gz -t t && cp app.tar.gz.minisig good.sig && minisign -S -s o.key -m "
                  "app.tar.gz -t t && cp app.tar.gz.minisig other.sig"),
              0);
    archive = zor_test::read_file_bytes(dir.path() / "app.tar.gz");
    install = dir.path() / "install" / "app";
    dir.write("install/app/tarn-agent", "old program");

    server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    server.Get("/app.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(served, "application/gzip");
    });
    // Binding before the thread starts makes the port known here, where the endpoint and later
    // publish() need it.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    config.endpoints = {"http://127.0.0.1:" + std::to_string(port) + "/latest.json"};
    config.pubkey = base64(zor_test::read_file_bytes(dir.path() / "k.pub"));
    config.current_version = "0.15.0";
    config.install_dir = install;
    served = archive;
  }
  ~UpdaterTest() override {
    // stop() must come first: listen_after_bind() returns only once the server is stopped, so
    // join() alone would wait forever.
    server.stop();
    thread.join();
  }

  void publish(const std::string& version, const std::string& sig_file) {
    // The signature field holds the whole signature file in base64. Only the manifest changes
    // here; the archive sent is still whatever served holds.
    manifest = R"({"version":")" + version + R"(","notes":"fixes","pub_date":"2026-12-01",)" +
               R"("platforms":{"linux-x86_64":{"url":"http://127.0.0.1:)" + std::to_string(port) +
               R"(/app.tar.gz","signature":")" +
               base64(zor_test::read_file_bytes(dir.path() / sig_file)) + R"("}}})";
  }

  zor_core::Result<void, std::string> check_and_install() {
    auto update = check_for_update(config);
    if (!update) return update.error();
    // Turns "nothing newer" into an error text, so success from this helper means that an install
    // took place.
    if (!*update) return std::string("no update");
    return download_and_install(config, **update, events);
  }

  zor_test::TempDir dir;
  std::string archive;
  fs::path install;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::string manifest;
  // Kept apart from archive so that a test can damage the download and restore it afterwards.
  std::string served;
  UpdaterConfig config;
  DownloadEvents events;
};

TEST_F(UpdaterTest, GoodSignatureReplacesTheInstallFolder) {
  publish("0.16.0", "good.sig");
  std::optional<std::uint64_t> length;
  std::size_t chunks = 0;
  bool finished = false;
  events.started = [&](std::optional<std::uint64_t> n) { length = n; };
  events.chunk = [&](std::size_t n) { chunks += n; };
  events.finished = [&] { finished = true; };
  ASSERT_TRUE(check_and_install());
  EXPECT_EQ(zor_test::read_file_bytes(install / "tarn-agent"), "new program");
  EXPECT_EQ(zor_test::read_file_bytes(install / "resources" / "x"), "new resource");
  // The announced length and the sum of the chunks are checked separately, so a lost or repeated
  // chunk shows up even when the length is right.
  EXPECT_EQ(length, archive.size());
  EXPECT_EQ(chunks, archive.size());
  EXPECT_TRUE(finished);
  // Nothing left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(install.parent_path()))
    ++entries;
  // Only the app folder may remain; a staging or backup folder left next to it would make the
  // count 2.
  EXPECT_EQ(entries, 1u);
}

TEST_F(UpdaterTest, RefusedArchivesLeaveTheFolderUnchanged) {
  struct Case {
    const char* name;
    const char* sig;
    bool flip;
  };
  for (const Case& c :
       {Case{"flipped byte", "good.sig", true}, Case{"other key", "other.sig", false}}) {
    SCOPED_TRACE(c.name);
    // 0.16.0 is newer than the configured 0.15.0, so the version check passes and the refusal has
    // to come from the signature.
    publish("0.16.0", c.sig);
    served = archive;
    // Flipping one bit keeps the archive's length, so only its content can give it away. served is
    // reset for each case, or the flip would carry over into the next one.
    if (c.flip) served[served.size() / 2] ^= 0x01;
    auto result = check_and_install();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("the update's signature was refused: "))
        << result.error();
    EXPECT_EQ(zor_test::read_file_bytes(install / "tarn-agent"), "old program");
  }
}

TEST_F(UpdaterTest, EqualOrOlderVersionIsNoUpdate) {
  for (const char* version : {"0.15.0", "0.14.2"}) {
    // The signature is good in both rounds, so the version alone decides. No update is a
    // successful check with an empty value, not an error.
    publish(version, "good.sig");
    auto update = check_for_update(config);
    ASSERT_TRUE(update) << update.error();
    EXPECT_FALSE(*update) << version;
  }
}

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

// A manifest is small: a long or endless one is refused once it passes the limit, and the peer
// sees the client leave after a few megabytes (the limit and the sockets' buffers). A failed
// status is told without its body.
TEST(UpdateCheck, ALongOrEndlessManifestIsRefusedAtItsLimit) {
  struct Case {
    const char* name;
    zor_test::Answer answer;
    std::string want;
  };
  const std::string too_long =
      "the update manifest is longer than " + std::to_string(kManifestLimit) + " bytes";
  zor_test::LoopbackProvider host;
  const std::string endpoint = host.base_url() + "/latest.json";
  // The first two bodies never become complete JSON, so waiting for the end before judging would
  // mean reading 2 GiB or reading without end. The third has an endless body too, but its status
  // must win over the length error.
  const Case cases[] = {
      {"2_GiB",
       zor_test::repeated_answer(200, "application/json", R"({"version":")", "9", 2048 * kMiB),
       too_long},
      {"endless", zor_test::repeated_answer(200, "application/json", "[", " ", kEndless), too_long},
      {"endless_500", zor_test::repeated_answer(500, "text/plain", "", "E", kEndless),
       "HTTP 500: " + endpoint},
  };
  UpdaterConfig config;
  config.current_version = "0.15.0";
  config.endpoints = {endpoint};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.answer(c.answer);
    auto update = check_for_update(config);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), c.want);
    const zor_test::Written written = host.wait_ended();
    EXPECT_TRUE(written.client_left);
    // Counts what the server wrote, which runs ahead of what the client read by the data still in
    // socket buffers; the 32 MiB leave room for that.
    EXPECT_LT(written.bytes, kManifestLimit + 32 * kMiB);
  }
}

TEST(UpdateCheck, WithoutEndpointsTheSourceIsNotConfigured) {
  UpdaterConfig config;
  config.current_version = "0.15.0";
  auto update = check_for_update(config);
  // An empty endpoint list is an error of its own and is not reported as "no update".
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "更新の配信元が設定されていません");
}

// The installed program writes whether the single-instance lock was free when it started, and
// its arguments, into `marker`.
std::string restarted_program(const fs::path& marker) {
  // Descriptor 9 is opened on the lock file, and flock -n tries it without waiting, so the first
  // line says free or held. "$*" joins the arguments with spaces. The text goes to a .part file
  // that is then renamed, so whoever waits for the marker never reads it half written.
  return "#!/bin/sh\n{ if flock -n 9; then echo free; else echo held; fi; echo \"$*\"; } "
         "9>>\"$TARN_TEST_LOCK\" >'" +
         marker.string() + ".part' && mv '" + marker.string() + ".part' '" + marker.string() +
         "'\n";
}

TEST_F(UpdaterTest, InstalledUpdateRestartsIntoTheInstalledProgram) {
  const fs::path marker = dir.path() / "restarted";
  const fs::path script = dir.write("restart/tarn-agent", restarted_program(marker));
  // tar stores the mode, so the execute bit set here is what lets the unpacked program be started.
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  const std::string d = "'" + dir.path().string() + "'";
  ASSERT_EQ(run("cd " + d +
                " && tar -czf restart.tar.gz -C restart . && minisign -S -s k.key -m "
                "restart.tar.gz -t t"),
            0);
  const std::string restart_archive = zor_test::read_file_bytes(dir.path() / "restart.tar.gz");
  dir.make_parent("run/x");

  // The first four follow the child's own argument order; the last two are extras that the restart
  // has to pass on.
  const std::vector<std::string> args = {
      config.endpoints.front(),       config.pubkey, install.string(),
      (dir.path() / "data").string(), "--flag",      "two words"};
  auto run_child = [&] {
    zor_core::process::Spec spec;
    spec.program = UPDATE_RESTART_CHILD;
    spec.args = args;
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // The inherited entry is left out because with two entries of one name a lookup usually
      // finds the first, and the child would use the real runtime folder and its lock.
      if (std::string_view(*entry).rfind("XDG_RUNTIME_DIR=", 0) != 0) env.emplace_back(*entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + (dir.path() / "run").string());
    spec.env = std::move(env);
    spec.time_limit = std::chrono::seconds(60);
    return zor_core::process::run(spec);
  };

  // Refused: the run goes on with the old program; nothing is started.
  publish("0.16.0", "restart.tar.gz.minisig");
  // The manifest still points to /app.tar.gz. The signature covers the bytes and not the name, so
  // serving the other archive there is enough.
  served = restart_archive;
  served[served.size() / 2] ^= 0x01;
  {
    auto refused = run_child();
    ASSERT_TRUE(refused);
    // 4 is the child's code for a failed check or install; a restart would have ended it with 0.
    EXPECT_EQ(refused->exit_code, 4) << refused->out << refused->err;
    EXPECT_NE(refused->out.find("the update's signature was refused: "), std::string::npos)
        << refused->out;
    EXPECT_EQ(zor_test::read_file_bytes(install / "tarn-agent"), "old program");
  }

  // Verified: installed, then the process ends with 0 after starting the installed program with
  // the same arguments, the lock already released.
  served = restart_archive;
  auto ran = run_child();
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->ending, zor_core::process::Ending::kExited);
  EXPECT_EQ(ran->exit_code, 0) << ran->out << ran->err;
  // Started with the length, chunks adding up to it, Finished, then the reply.
  std::vector<std::string> lines;
  for (size_t start = 0, lf; (lf = ran->out.find('\n', start)) != std::string::npos;
       start = lf + 1) {
    lines.push_back(ran->out.substr(start, lf - start));
  }
  // At least Started, one Progress, Finished and the reply.
  ASSERT_GE(lines.size(), 4u) << ran->out;
  EXPECT_EQ(lines.front(), R"({"event":"Started","contentLength":)" +
                               std::to_string(restart_archive.size()) + "}");
  size_t received = 0;
  // i + 2 < size leaves out the last two lines without an unsigned subtraction; with 5 lines, i is
  // 1 and then 2.
  for (size_t i = 1; i + 2 < lines.size(); ++i) {
    auto event = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(event.at("event"), "Progress");
    received += event.at("chunkLength").get<size_t>();
  }
  EXPECT_EQ(received, restart_archive.size());
  EXPECT_EQ(lines[lines.size() - 2], R"({"event":"Finished"})");
  EXPECT_EQ(lines.back(), "installed");
  EXPECT_EQ(zor_test::read_file_bytes(install / "tarn-agent"), restarted_program(marker));
  // The installed program may still be running its script when the child has ended, so the marker
  // is polled for, up to 120 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(marker));
  std::string same_args;
  for (const std::string& arg : args) same_args += (same_args.empty() ? "" : " ") + arg;
  // "free" shows that the lock was let go before the new program tried it. The expected arguments
  // are joined with spaces, just as the script's "$*" does.
  EXPECT_EQ(zor_test::read_file_bytes(marker), "free\n" + same_args + "\n");
}

TEST(UpdateAddress, HttpsOrLoopbackHttpOnly) {
  for (const char* ok : {"https://u.example/latest.json", "http://127.0.0.1:8/x",
                         "http://127.9.9.9/x", "http://[::1]:9/x", "http://localhost/x"}) {
    EXPECT_TRUE(is_allowed_update_url(ok)) << ok;
  }
  for (const char* bad : {"http://u.example/latest.json", "http://10.0.0.1/x", "ftp://h/x",
                          "file:///etc/passwd", "http://128.0.0.1/x", "not a url"}) {
    EXPECT_FALSE(is_allowed_update_url(bad)) << bad;
  }
  UpdaterConfig config;
  config.endpoints = {"http://192.0.2.1/latest.json"};
  config.current_version = "0.15.0";
  auto update = check_for_update(config);
  ASSERT_FALSE(update);
  // The error is about the address itself and not a failed connection, so the rule applies to
  // configured endpoints as well.
  EXPECT_EQ(update.error(), "not an https address: http://192.0.2.1/latest.json");
}

}  // namespace updater_test
}  // namespace tarn_agent::infra::updater
