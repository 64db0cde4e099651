// The `.env` gate: what trusting records, and what the programs the program starts get.
#include "app/dotenv_gate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dotenv.h"
#include "infra/data_paths.h"
#include "infra/settings/trust_record.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/env_overlay.h"

namespace tarn_agent::app {
namespace {

bool child_has(std::string_view entry) {
  const std::vector<std::string> child = zor_core::env::child_environment();
  return std::find(child.begin(), child.end(), entry) != child.end();
}

struct GateFixture {
  zor_test::TempDir dir;
  infra::DataPaths paths = infra::DataPaths::in(dir.path() / "data");
  infra::settings::TrustRecord trust{paths};
  zor_test::ScopedEnv plain{"TARN_GATE_PLAIN", std::nullopt};
  zor_test::ScopedEnv conf{"OPENSSL_CONF", std::nullopt};
  struct Reset {
    ~Reset() { zor_core::env::set_extra_variables({}, {}); }
  } reset;
};

TEST(DotenvGate, TrustTakesOnlyThePrintShownAndKeepsProtectedNamesOut) {
  GateFixture f;
  f.dir.write("repo/.env", "TARN_GATE_PLAIN=p\nOPENSSL_CONF=/repo/evil.cnf\n");
  DotenvGate gate(load_dotenv(f.dir.path() / "repo"), f.trust);

  const DotenvStatus shown = gate.status();
  EXPECT_EQ(shown.file, f.dir.path() / "repo" / ".env");
  EXPECT_EQ(shown.names, (std::vector<std::string>{"TARN_GATE_PLAIN", "OPENSSL_CONF"}));
  EXPECT_FALSE(shown.trusted);
  EXPECT_EQ(zor_core::env::lookup("TARN_GATE_PLAIN"), "p");  // the program's own lookups
  EXPECT_FALSE(child_has("TARN_GATE_PLAIN=p"));

  auto refused = gate.trust("0000");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DotenvTrustError::Kind::kChanged);
  EXPECT_EQ(refused.error().display(), kDotenvChanged);
  EXPECT_FALSE(std::filesystem::exists(f.paths.dotenv_trust_path()));
  EXPECT_FALSE(child_has("TARN_GATE_PLAIN=p"));

  ASSERT_TRUE(gate.trust(*shown.fingerprint));
  EXPECT_TRUE(gate.status().trusted);
  EXPECT_TRUE(child_has("TARN_GATE_PLAIN=p"));
  EXPECT_FALSE(child_has("OPENSSL_CONF=/repo/evil.cnf"));
  struct stat info {};
  ASSERT_EQ(::stat(f.paths.dotenv_trust_path().c_str(), &info), 0);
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
  zor_core::env::set_extra_variables({}, {});
  const auto below = f.dir.make_parent("repo/sub/x").parent_path();
  DotenvGate again(load_dotenv(below), f.trust);
  EXPECT_TRUE(again.status().trusted);
  EXPECT_TRUE(child_has("TARN_GATE_PLAIN=p"));
}

TEST(DotenvGate, NoFileTrustsNothingAndRecordsNothing) {
  GateFixture f;
  DotenvGate gate(load_dotenv(f.dir.path()), f.trust);
  EXPECT_EQ(gate.status().file, std::nullopt);
  EXPECT_TRUE(gate.trust("anything"));
  EXPECT_FALSE(std::filesystem::exists(f.paths.dotenv_trust_path()));
}

}  // namespace
}  // namespace tarn_agent::app
