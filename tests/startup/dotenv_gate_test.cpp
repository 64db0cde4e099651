// The `.env` gate: what trusting records, and what the programs the program starts get.
#include "app/dotenv_gate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/dotenv.h"
#include "infra/child_env/child_env.h"
#include "infra/data_paths.h"
#include "infra/own_variables.h"
#include "infra/settings/trust_record.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarn_agent::app {
namespace {

// Drives DotenvGate from loading a `.env` to trusting it, and looks at the effect where it
// matters: in the environment that started programs inherit. Each test loads a file with
// load_dotenv, hands the outcome and a trust record to a gate, and reads status() for what the
// user would be shown. Calling trust() with the fingerprint from that status writes the record and
// releases the values to children; a later gate on the same file finds the record. The values last
// only as long as their gate.
bool child_has(std::string_view entry) {
  const std::vector<std::string> child = infra::child_env::inherited_environment();
  return std::find(child.begin(), child.end(), entry) != child.end();
}

// Member order matters: paths is built from dir and trust from paths. The two variables start
// unset because one already set in the process would win over the file's value.
struct GateFixture {
  zor_test::TempDir dir;
  infra::DataPaths paths = infra::DataPaths::in(dir.path() / "data");
  infra::settings::TrustRecord trust{paths};
  zor_test::ScopedEnv plain{"TARN_GATE_PLAIN", std::nullopt};
  zor_test::ScopedEnv conf{"OPENSSL_CONF", std::nullopt};
};

TEST(DotenvGate, TrustTakesOnlyThePrintShownAndKeepsProtectedNamesOut) {
  GateFixture f;
  f.dir.write("repo/.env", "TARN_GATE_PLAIN=p\nOPENSSL_CONF=/repo/evil.cnf\n");
  DotenvGate gate(load_dotenv(f.dir.path() / "repo"), f.trust);

  const DotenvStatus shown = gate.status();
  EXPECT_EQ(shown.file, f.dir.path() / "repo" / ".env");
  // The protected OPENSSL_CONF is listed too, so the user sees every name in the file, not just
  // those that trusting would release.
  EXPECT_EQ(shown.names, (std::vector<std::string>{"TARN_GATE_PLAIN", "OPENSSL_CONF"}));
  EXPECT_FALSE(shown.trusted);
  EXPECT_FALSE(child_has("TARN_GATE_PLAIN=p"));

  // A print that differs from the loaded file's counts as a changed file. The refusal must leave
  // no trace, neither a record on disk nor a value for children.
  auto refused = gate.trust("0000");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DotenvTrustError::Kind::kChanged);
  EXPECT_EQ(refused.error().display(), kDotenvChanged);
  EXPECT_FALSE(std::filesystem::exists(f.paths.dotenv_trust_path()));
  EXPECT_FALSE(child_has("TARN_GATE_PLAIN=p"));

  ASSERT_TRUE(gate.trust(*shown.fingerprint));
  EXPECT_TRUE(gate.status().trusted);
  EXPECT_TRUE(child_has("TARN_GATE_PLAIN=p"));
  // Trust covers the whole file, yet a protected name stays out of children even afterwards.
  EXPECT_FALSE(child_has("OPENSSL_CONF=/repo/evil.cnf"));
  struct stat info {};
  ASSERT_EQ(::stat(f.paths.dotenv_trust_path().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: only the owner may read or write
  // the record.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The record names the file, not the folder the program starts in.
TEST(DotenvGate, AStartBelowTheTrustedFileFindsItTrusted) {
  GateFixture f;
  f.dir.write("repo/.env", "TARN_GATE_PLAIN=p\n");
  {
    DotenvGate gate(load_dotenv(f.dir.path() / "repo"), f.trust);
    ASSERT_TRUE(gate.trust(*gate.status().fingerprint));
  }
  EXPECT_FALSE(child_has("TARN_GATE_PLAIN=p"));  // the values went with the gate
  // The start folder is repo/sub, which has no `.env` of its own, so the search has to climb to
  // repo/.env.
  const auto below = f.dir.make_parent("repo/sub/x").parent_path();
  DotenvGate again(load_dotenv(below), f.trust);
  // This gate was never told to trust anything; the answer comes from the record the first gate
  // made.
  EXPECT_TRUE(again.status().trusted);
  EXPECT_TRUE(child_has("TARN_GATE_PLAIN=p"));
}

// A `.env` that links to a file trusted for another project is not trusted through that
// record: the window shows the link with its target, and it is trusted on its own.
TEST(DotenvGate, ALinkToAFileTrustedElsewhereIsHeldBack) {
  GateFixture f;
  f.dir.write("x/.env", "TARN_GATE_PLAIN=p\n");
  {
    DotenvGate x(load_dotenv(f.dir.path() / "x"), f.trust);
    ASSERT_TRUE(x.trust(*x.status().fingerprint));
  }
  std::filesystem::create_directories(f.dir.path() / "repo");
  // A relative target is resolved from the link's own folder, so from repo it leads to x/.env.
  std::filesystem::create_symlink("../x/.env", f.dir.path() / "repo" / ".env");

  DotenvGate repo(load_dotenv(f.dir.path() / "repo"), f.trust);
  const DotenvStatus shown = repo.status();
  EXPECT_EQ(shown.file, f.dir.path() / "repo" / ".env");
  // The target is reported as written in the link, not resolved to a full path.
  EXPECT_EQ(shown.link_target, std::filesystem::path("../x/.env"));
  EXPECT_FALSE(shown.trusted);
  EXPECT_FALSE(child_has("TARN_GATE_PLAIN=p"));

  ASSERT_TRUE(repo.trust(*shown.fingerprint));
  EXPECT_TRUE(child_has("TARN_GATE_PLAIN=p"));
  // One record for x/.env and one for repo/.env, although both lead to the same contents.
  EXPECT_EQ(f.trust.read(infra::settings::TrustKind::kDotenv).size(), 2u);
}

// A `.env` that is not read says why, once, at start; it is never trusted.
TEST(DotenvGate, AFileNotReadIsLoggedOnceWithTheReason) {
  // make puts something unreadable at the path it is given; reason is text the logged line must
  // contain.
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"folder", [](const auto& p) { std::filesystem::create_directories(p); },
       "not a regular file (a folder)"},
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file (a pipe)"},
      {"device", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file (a device)"},
      {"large",
       [](const auto& p) {
         { std::ofstream(p.string()) << "A=1\n"; }
         // 200 MiB is 209715200 bytes, well past the limit of 16777216 (16 MiB). The stream above
         // is closed first, so its bytes are written before the file grows.
         std::filesystem::resize_file(p, 200u * 1024 * 1024);  // sparse
       },
       "larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GateFixture f;
    const auto start = f.dir.path() / c.name;
    std::filesystem::create_directories(start);
    c.make(start / ".env");
    // Capturing has to begin before the load, since the warning may come from either the loader or
    // the gate; the count of one covers both.
    zor_test::LogCapture capture;
    DotenvGate gate(load_dotenv(start), f.trust);
    EXPECT_EQ(capture.count(zor_core::log::Level::kWarn, kDotenvNotRead), 1u);
    bool said = false;
    for (const zor_core::log::Event& event : capture.events()) {
      const std::string line = zor_core::log::format_line(event);
      if (line.find(kDotenvNotRead) != std::string::npos) {
        // The line must name the file as well as the reason, or the user could not tell which
        // `.env` was skipped.
        said = line.find(c.reason) != std::string::npos &&
               line.find((start / ".env").string()) != std::string::npos;
      }
    }
    EXPECT_TRUE(said);
    // The held-back warning is for a file that was read but is not trusted; giving both would
    // report one file twice.
    EXPECT_EQ(capture.count(zor_core::log::Level::kWarn, kDotenvHeldBack), 0u);
    EXPECT_FALSE(gate.status().trusted);
  }
}

TEST(DotenvGate, NoFileTrustsNothingAndRecordsNothing) {
  GateFixture f;
  // The loader also climbs to parent folders, so the test needs those it reaches to hold no `.env`
  // either.
  DotenvGate gate(load_dotenv(f.dir.path()), f.trust);
  EXPECT_EQ(gate.status().file, std::nullopt);
  // With no file there is nothing to compare the print with: trust succeeds for any text and
  // writes no record.
  EXPECT_TRUE(gate.trust("anything"));
  EXPECT_FALSE(std::filesystem::exists(f.paths.dotenv_trust_path()));
}

}  // namespace
}  // namespace tarn_agent::app
