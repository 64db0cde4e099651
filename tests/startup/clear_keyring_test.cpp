// --clear-keyring: which arguments ask for it, and which names it deletes when the service
// cannot sweep everything.
#include "app/clear_keyring.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarn_agent::app {
namespace clear_keyring_test {

TEST(ClearKeyringFlag, OnlyTheExactWholeArgumentCounts) {
  EXPECT_TRUE(wants_clear_keyring({"tarn-agent", "a", "--clear-keyring"}));
  EXPECT_TRUE(wants_clear_keyring({"--clear-keyring", "tarn-agent"}));
  // Each near miss breaks one property of the match: letter case, an added value, missing dashes,
  // a leading space. Trimming, prefix matching or ignoring case would let one through.
  for (const char* other : {"--Clear-keyring", "--clear-keyring=1", "clear-keyring",
                            "-clear-keyring", " --clear-keyring"}) {
    EXPECT_FALSE(wants_clear_keyring({"tarn-agent", other})) << other;
  }
}

// A store whose service-wide sweep fails, so what the listed names removed shows.
class NoSweepStore : public infra::secrets::CredentialStore {
 public:
  using Error = infra::secrets::SecretError;
  explicit NoSweepStore(std::map<std::string, std::string> entries)
      : entries_(std::move(entries)) {}
  zor_core::Result<std::optional<std::string>, Error> read(std::string_view account) override {
    auto it = entries_.find(std::string(account));
    return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  zor_core::Result<void, Error> write(std::string_view account, std::string_view secret) override {
    entries_[std::string(account)] = std::string(secret);
    return {};
  }
  // Erasing an account that is not there still succeeds, so a listed name without an entry adds no
  // failure to the count checked below.
  zor_core::Result<void, Error> remove(std::string_view account) override {
    entries_.erase(std::string(account));
    return {};
  }
  // Fails before touching entries_, so an entry that disappears can only have gone through remove.
  zor_core::Result<void, Error> remove_all() override {
    Error error;
    error.kind = Error::Kind::kLocked;
    error.reason = "locked";
    return error;
  }
  zor_core::Result<void, Error> unlock() override { return {}; }
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

TEST(ClearKeyring, ListedNamesGoEvenWithoutStoreOrSweep) {
  zor_test::TempDir dir;
  const tarn_agent::infra::DataPaths paths =
      tarn_agent::infra::DataPaths::in(dir.path() / tarn_agent::infra::kAppIdentifier);
  // The literal folder must equal kAppIdentifier, or clear_keyring would look elsewhere and miss
  // these settings.
  dir.write("ai.tarnagent.desktop/vault/settings.json",
            R"({"global_secret_keys": ["TOKEN"],
                "mcp_servers": [{"id": "srv", "command": "x", "secret_env": ["K"]}]})");
  // TOKEN in the settings becomes global-secret/TOKEN, and K of server srv becomes mcp/srv/K. The
  // settings do not mention opencode, so clear_keyring has to know that account itself.
  NoSweepStore store({{"opencode", "k1"},
                      {"global-secret/TOKEN", "k2"},
                      {"mcp/srv/K", "k3"},
                      {"project-secret/p1/X", "k4"}});

  const auto failures = clear_keyring(paths, store);

  // The failed sweep is told; no store file: the project's own secret is left (and no store was
  // created).
  EXPECT_EQ(store.entries(), (std::map<std::string, std::string>{{"project-secret/p1/X", "k4"}}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ai.tarnagent.desktop/vault/zor.db"));
  // Only the sweep failed; the single deletes succeeded and must not be reported.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(clear_keyring_failure_line(failures[0]),
            "tarn-agent: 残りのシークレットを削除できませんでした: "
            "Couldn't access platform secure storage: locked");
}

// No Secret Service at all: every delete fails, and each is named.
class UnreachableStore : public infra::secrets::CredentialStore {
 public:
  using Error = infra::secrets::SecretError;
  zor_core::Result<std::optional<std::string>, Error> read(std::string_view) override {
    return Error::no_service("no bus");
  }
  zor_core::Result<void, Error> write(std::string_view, std::string_view) override {
    return Error::no_service("no bus");
  }
  zor_core::Result<void, Error> remove(std::string_view) override {
    return Error::no_service("no bus");
  }
  zor_core::Result<void, Error> remove_all() override { return Error::no_service("no bus"); }
  zor_core::Result<void, Error> unlock() override { return Error::no_service("no bus"); }
};

TEST(ClearKeyring, AnUnreachableServiceNamesEverySecretLeft) {
  zor_test::TempDir dir;
  const tarn_agent::infra::DataPaths paths =
      tarn_agent::infra::DataPaths::in(dir.path() / tarn_agent::infra::kAppIdentifier);
  UnreachableStore store;
  const auto failures = clear_keyring(paths, store);
  // One failure for a named account plus one for the sweep is the least possible; the exact number
  // of built-in names is left open.
  ASSERT_GE(failures.size(), 2u);
  EXPECT_EQ(clear_keyring_failure_line(failures.front()),
            "tarn-agent: シークレット opencode を削除できませんでした: "
            "Couldn't access platform secure storage: no bus");
  // Comparing the reason with itself leaves only the name under test: the sweep comes last and is
  // marked by an empty name.
  EXPECT_EQ(failures.back(), (ClearKeyringFailure{"", failures.back().reason}));
}

}  // namespace clear_keyring_test
}  // namespace tarn_agent::app
