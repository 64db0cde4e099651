// Against a real Secret Service: run by run_secret_service.sh, which gives each run a private
// session bus with an unlocked gnome-keyring (suites SecretService, then SecretServiceLocked), a
// bus without any Secret Service (SecretServiceAbsent) or no bus at all
// (SecretServiceWithoutBus). secret-tool is the second client that checks what was stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "infra/logging.h"
#include "infra/secrets/libsecret_credential_store.h"
#include "infra/secrets/secrets.h"
#include "infra/worker_pool.h"
#include "main/dispatcher.h"
#include "program/app_state.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/process.h"
#include "util/sync.h"

namespace tarn_agent::infra::secrets {
namespace secret_service_test {

using testing::HasSubstr;
using testing::Optional;
using testing::StartsWith;

// Runs a shell line (secret-tool reads a secret from standard input) and gives its output.
std::string sh(const std::string& line) {
  // Going through /bin/sh gives the callers pipes and quoting, which they need to feed secret-tool
  // its input.
  zor_core::process::Spec spec{.program = "/bin/sh", .args = {"-c", line}};
  spec.time_limit = std::chrono::seconds(120);
  auto outcome = zor_core::process::run(spec);
  // A failed start comes back as text, so the comparison in the calling test fails and shows the
  // reason.
  if (!outcome) return "cannot run: " + outcome.error().message;
  // Both streams are joined, so an expected "" means that the command printed neither a result nor
  // an error.
  return outcome->out + outcome->err;
}

// The keyring outlives a single test, so SetUp empties it first. If that fails, the fatal
// assertion keeps the test body from running on leftover entries.
class SecretService : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(remove_all_secrets(store_).has_value()); }
  LibsecretCredentialStore store_;
};

// The second store must replace the first item rather than add one beside it. The search with
// --all would list both, hence the check that "sk-first" is gone. The escaped bytes are a
// three-byte UTF-8 character, which has to survive the trip through the service and the other
// client.
TEST_F(SecretService, StoredApiKeyIsSeenByASecondClientUnderItsLabel) {
  ASSERT_TRUE(store_api_key(store_, "sk-first").has_value());
  ASSERT_TRUE(store_api_key(store_, "sk-\xe3\x81\x82-second").has_value());  // replaces
  EXPECT_EQ(sh("secret-tool lookup service tarn-agent account opencode"), "sk-\xe3\x81\x82-second");
  const std::string listing = sh("secret-tool search --all service tarn-agent account opencode");
  EXPECT_THAT(listing, HasSubstr("label = opencode.tarn-agent"));
  EXPECT_EQ(listing.find("sk-first"), std::string::npos);
  EXPECT_THAT(read_api_key(store_), Optional(std::string("sk-\xe3\x81\x82-second")));
}

// The secret commands through the command handler, with the state's credential store on the
// desktop's Secret Service.
TEST_F(SecretService, SecretCommandsStoreWhatASecondClientReads) {
  // The state gets a credential store object of its own, separate from store_. Both reach the same
  // service, so the cleanup in SetUp holds for the commands as well.
  zor_test::TempDir dir;
  const tarn_agent::infra::DataPaths paths =
      tarn_agent::infra::DataPaths::in(dir.path() / "local" / tarn_agent::infra::kAppIdentifier);
  auto [tx, rx] = zor_core::sync::unbounded<std::string>();
  program::AppState state(
      paths, std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir.path())),
      std::make_shared<infra::logging::LogSink>(std::move(tx)),
      std::make_shared<LibsecretCredentialStore>());
  auto app = std::make_shared<ipc::RecordingAppHandle>();
  infra::WorkerPool pool(1);
  // Runs one command and waits for its reply. The handler hands the call to the pool, so the
  // result arrives through a promise, and get() blocks until the reply sender has been called. The
  // promise is held by shared_ptr because a std::promise can't be copied into the lambda.
  auto invoke = [&](std::string name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<ipc::CallReply>>();
    auto future = promise->get_future();
    ipc::Call call{std::move(name), std::move(args), app,
                   ipc::ReplySender([promise](ipc::CallReply r) { promise->set_value(r); })};
    EXPECT_TRUE(main::invoke_handler(call, pool, state));
    ipc::CallReply reply = future.get();
    EXPECT_EQ(reply.kind, ipc::CallReply::Kind::kValue) << reply.text;
    return reply.text;
  };

  // A command with no result to give replies with the JSON text null.
  EXPECT_EQ(invoke("set_secret", {{"key", "K"}, {"value", "v-\xe3\x81\x82"}}), "null");
  EXPECT_EQ(sh("secret-tool lookup service tarn-agent account global-secret/K"), "v-\xe3\x81\x82");
  // The spaces around the server id are kept, not trimmed: the account is "mcp/ s1 /TOKEN", and
  // the shell line below quotes it for that reason.
  EXPECT_EQ(invoke("set_mcp_secret", {{"serverId", " s1 "}, {"key", "TOKEN"}, {"value", "t"}}),
            "null");
  EXPECT_EQ(sh("secret-tool lookup service tarn-agent account 'mcp/ s1 /TOKEN'"), "t");
  EXPECT_EQ(invoke("delete_secret", {{"key", "K"}}), "null");
  EXPECT_EQ(sh("secret-tool lookup service tarn-agent account global-secret/K"), "");
  // Deleting a key that was never stored gives the same reply as a real deletion.
  EXPECT_EQ(invoke("delete_secret", {{"key", "NEVER"}}), "null");
}

TEST_F(SecretService, ItemStoredByAnotherClientIsRead) {
  // printf adds no newline, so the stored secret is exactly "from-tool".
  sh("printf 'from-tool' | secret-tool store --label=k service tarn-agent account "
     "global-secret/K");
  // Project p1 has no entry of its own for K, so the read falls back to the global one.
  EXPECT_THAT(read_secret(store_, "p1", "K"), Optional(std::string("from-tool")));
  EXPECT_EQ(read_secret(store_, "p1", "MISSING"), std::nullopt);
}

TEST_F(SecretService, RemoveDeletesOneEntryAndAMissingOneIsSuccess) {
  ASSERT_TRUE(put_secret(store_, "mcp/s1/X", "x").has_value());
  ASSERT_TRUE(put_secret(store_, "mcp/s1/Y", "y").has_value());
  ASSERT_TRUE(remove_secret(store_, "mcp/s1/X").has_value());
  // The second removal finds nothing and still succeeds, so callers need not check first whether
  // the entry exists.
  EXPECT_TRUE(remove_secret(store_, "mcp/s1/X").has_value());
  EXPECT_EQ(secret_entry(store_, "mcp/s1/X"), std::nullopt);
  EXPECT_THAT(secret_entry(store_, "mcp/s1/Y"), Optional(std::string("y")));
}

TEST_F(SecretService, SecretWithAZeroCharacterIsKeptWhole) {
  // The explicit length of 3 matters: built from the literal alone, the string would end at the
  // zero and hold just "a".
  const std::string value("a\0b", 3);
  ASSERT_TRUE(put_secret(store_, "global-secret/Z", value).has_value());
  EXPECT_THAT(secret_entry(store_, "global-secret/Z"), Optional(value));
}

TEST_F(SecretService, RemoveAllClearsUnlistedNamesAndNothingElse) {
  ASSERT_TRUE(store_api_key(store_, "k").has_value());
  // Stored by the other client, so this program holds no record of the name. It can be found only
  // by asking the service for items with this service attribute.
  sh("printf 'v' | secret-tool store --label=d service tarn-agent account global-secret/dropped");
  // Same account name under another service: a removal that matched on the account alone would
  // delete it.
  sh("printf 'other' | secret-tool store --label=o service other-app account opencode");
  ASSERT_TRUE(remove_all_secrets(store_).has_value());
  EXPECT_EQ(sh("secret-tool search --all service tarn-agent"), "");
  EXPECT_EQ(sh("secret-tool lookup service other-app account opencode"), "other");
}

// Locks the login collection for good (unlocking needs its password): the wrapper runs it last.
// No display: each prompt is dismissed at once.
class SecretServiceLocked : public SecretService {};

TEST_F(SecretServiceLocked, ALockedCollectionIsLockedForReadsWritesAndTheUnlock) {
  // The item must be stored before the lock; with no item there would be nothing for the locked
  // read to run into.
  ASSERT_TRUE(store_api_key(store_, "k").has_value());
  EXPECT_TRUE(store_.unlock().has_value());  // nothing is locked yet
  sh("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
     "--method org.freedesktop.Secret.Service.Lock "
     "\"['/org/freedesktop/secrets/collection/login']\"");
  // The same locked state shows up in three forms: read() returns the error, read_api_key() turns
  // it into an absent key, and api_key_state() still tells the caller that the store is locked.
  // Code that must tell "no key" from "locked" can't rely on read_api_key() alone.
  auto read = store_.read("opencode");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), SecretError::locked("the collection is locked"));
  EXPECT_EQ(read_api_key(store_), std::nullopt);
  EXPECT_EQ(api_key_state(store_), SecretState::kLocked);
  // The unlock needs a prompt, which is dismissed without a display, so the collection stays
  // locked and the write below is refused too.
  auto opened = store_.unlock();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, SecretError::Kind::kLocked);
  auto write = store_api_key(store_, "k2");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, SecretError::Kind::kLocked);
  EXPECT_THAT(write.error().display(), StartsWith("Couldn't access platform secure storage: "));
}

// A bus, but nothing on it provides the Secret Service (the wrapper's bus has no service files).
TEST(SecretServiceAbsent, EveryOperationSaysThereIsNoService) {
  LibsecretCredentialStore store;
  auto read = store.read("opencode");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, SecretError::Kind::kNoService);
  // The message names the missing bus service, which tells this failure apart from a locked
  // keyring.
  EXPECT_THAT(read.error().display(), HasSubstr("org.freedesktop.secrets"));
  EXPECT_EQ(api_key_state(store), SecretState::kNoService);
  EXPECT_EQ(store.unlock().error().kind, SecretError::Kind::kNoService);
  EXPECT_EQ(store_api_key(store, "k").error().kind, SecretError::Kind::kNoService);
}

TEST(SecretServiceWithoutBus, EveryOperationSaysThereIsNoService) {
  LibsecretCredentialStore store;
  auto write = store_api_key(store, "k");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, SecretError::Kind::kNoService);
  EXPECT_THAT(write.error().display(), StartsWith("Couldn't access platform secure storage: "));
  // A missing entry counts as success when removing, but a missing service does not: nothing could
  // be checked or cleared.
  EXPECT_FALSE(remove_all_secrets(store).has_value());
  EXPECT_EQ(read_api_key(store), std::nullopt);
  EXPECT_EQ(api_key_state(store), SecretState::kNoService);
}

}  // namespace secret_service_test
}  // namespace tarn_agent::infra::secrets
