/*
 * Checks how secrets are named, limited, read and removed, against an in-memory credential store,
 * so no keyring is needed. The helpers turn a scope and key into an account name such as
 * "global-secret/K" and pass it to the store. Reads fall back from project to global and treat a
 * store failure as an absent value with a warning, while writes and deletes hand the failure to
 * the caller. The store's switches for injected failures and its entries() let the tests see both
 * sides.
 */
#include "infra/secrets/secrets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/secrets/memory_credential_store.h"
#include "support/log_capture.h"

namespace tarn_agent::infra::secrets {
namespace secrets_test {

using testing::ElementsAre;
using testing::Optional;
namespace log = zor_core::log;

// An empty project means a read outside any project; an empty want means that no entry may be
// found.
struct ReadSecretCase {
  const char* name;
  std::optional<std::string> project;
  std::map<std::string, std::string> stored;
  std::optional<std::string> want;
};
// Lets GoogleTest name the case in a failure, so the stored values aren't dumped as raw bytes.
void PrintTo(const ReadSecretCase& c, std::ostream* os) { *os << c.name; }

class ReadSecretTest : public testing::TestWithParam<ReadSecretCase> {};

TEST_P(ReadSecretTest, ProjectSecretHidesTheGlobalOne) {
  const ReadSecretCase& c = GetParam();
  MemoryCredentialStore store(c.stored);
  EXPECT_EQ(read_secret(store, c.project, "TOKEN"), c.want);
}

const std::map<std::string, std::string> kBoth{{"project-secret/p1/TOKEN", "project"},
                                               {"global-secret/TOKEN", "global"}};
// With both entries stored, p1 gets "project", while p2 and a read without a project get "global".
// In project_only_without_project just p1 has the key, and the read must not borrow it.
INSTANTIATE_TEST_SUITE_P(Cases, ReadSecretTest,
                         testing::Values(ReadSecretCase{"own_project", "p1", kBoth, "project"},
                                         ReadSecretCase{"other_project", "p2", kBoth, "global"},
                                         ReadSecretCase{"no_project", std::nullopt, kBoth,
                                                        "global"},
                                         ReadSecretCase{"project_only_without_project",
                                                        std::nullopt,
                                                        {{"project-secret/p1/TOKEN", "project"}},
                                                        std::nullopt},
                                         ReadSecretCase{"neither", "p1", {}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecretNames, ScopedSecretsAndTheApiKeyUseTheirAccounts) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store_api_key(store, "sk-1").has_value());
  ASSERT_TRUE(store_scoped_secret(store, std::nullopt, "K", "g").has_value());
  // The slash in the key is not escaped: the account becomes "project-secret/p1/a/b".
  ASSERT_TRUE(store_scoped_secret(store, "p1", "a/b", "p").has_value());
  ASSERT_TRUE(put_secret(store, "mcp/s1/X", "m").has_value());
  EXPECT_EQ(store.entries(), (std::map<std::string, std::string>{{"global-secret/K", "g"},
                                                                 {"mcp/s1/X", "m"},
                                                                 {"opencode", "sk-1"},
                                                                 {"project-secret/p1/a/b", "p"}}));
  EXPECT_THAT(read_api_key(store), Optional(std::string("sk-1")));
  EXPECT_THAT(secret_entry(store, "mcp/s1/X"), Optional(std::string("m")));

  ASSERT_TRUE(delete_scoped_secret(store, "p1", "a/b").has_value());
  ASSERT_TRUE(delete_api_key(store).has_value());
  EXPECT_EQ(read_api_key(store), std::nullopt);
  EXPECT_EQ(read_secret(store, "p1", "a/b"), std::nullopt);
}

// Removal is idempotent for all three kinds of entry, so a repeated delete is no error.
TEST(SecretNames, DeletingAMissingEntrySucceeds) {
  MemoryCredentialStore store;
  EXPECT_TRUE(delete_api_key(store).has_value());
  EXPECT_TRUE(delete_scoped_secret(store, "p1", "NOPE").has_value());
  EXPECT_TRUE(remove_secret(store, "mcp/x/Y").has_value());
}

// The limit is measured in UTF-16, not in UTF-8 bytes. Each of the 1280 characters takes 3 bytes
// in UTF-8 but one 2-byte unit in UTF-16, so they fill exactly the 2560 named in the message. One
// more "a" makes 1281 units and is refused before the old value is touched.
TEST(SecretLimits, At1280Utf16UnitsTheSecretIsStoredAndOneMoreFails) {
  MemoryCredentialStore store;
  std::string bmp_1280;
  for (int i = 0; i < 1280; ++i) bmp_1280 += "\xe3\x81\x82";  // あ: one UTF-16 unit
  ASSERT_TRUE(store_api_key(store, bmp_1280).has_value());
  EXPECT_THAT(read_api_key(store), Optional(bmp_1280));

  auto over = store_api_key(store, bmp_1280 + "a");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_THAT(read_api_key(store), Optional(bmp_1280));  // the old value stays

  // Outside the BMP a character takes two units: 640 of them fill the limit.
  std::string astral_640;
  // 640 characters of two units each make 1280 units, so this just fits and the added "a" no
  // longer does.
  for (int i = 0; i < 640; ++i) astral_640 += "\xf0\x9f\x98\x80";
  EXPECT_TRUE(put_secret(store, "global-secret/E", astral_640).has_value());
  EXPECT_FALSE(put_secret(store, "global-secret/E", astral_640 + "a").has_value());
}

// An account of 513 characters is accepted and one of 514 is not. The byte 0xFF can't occur in
// UTF-8, so the third name is refused as text. The final count of 1 shows that only the
// 513-character entry reached the store.
TEST(SecretLimits, AccountTooLongOrNotTextIsRefusedBeforeWriting) {
  MemoryCredentialStore store;
  auto long_user = put_secret(store, std::string(514, 'a'), "v");
  ASSERT_FALSE(long_user.has_value());
  EXPECT_EQ(long_user.error().display(),
            "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_TRUE(put_secret(store, std::string(513, 'a'), "v").has_value());

  auto bad = put_secret(store, "global-secret/\xff", "v");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "Attribute user is invalid: not valid UTF-8");
  EXPECT_EQ(store.entries().size(), 1u);
}

// The two prefixes separate a store that can't be reached from one that failed while working; a
// locked store shares the first prefix, as the next test shows.
TEST(SecretErrors, DisplayTexts) {
  EXPECT_EQ(
      SecretError::no_service("Could not connect: No such file or directory").display(),
      "Couldn't access platform secure storage: Could not connect: No such file or directory");
  EXPECT_EQ(SecretError::failure("boom").display(), "Platform secure storage failure: boom");
}

TEST(SecretErrors, WritesAndDeletesReportTheStoreFailure) {
  MemoryCredentialStore store(std::map<std::string, std::string>{{"opencode", "old"}});
  // Each injected failure hits one operation of its kind, so the read at the end works and shows
  // that neither the write nor the delete changed "old".
  store.fail_next_write(SecretError::locked("locked"));
  auto write = store_api_key(store, "new");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().display(), "Couldn't access platform secure storage: locked");
  store.fail_next_remove(SecretError::failure("denied"));
  auto remove = delete_api_key(store);
  ASSERT_FALSE(remove.has_value());
  EXPECT_EQ(remove.error().display(), "Platform secure storage failure: denied");
  EXPECT_THAT(read_api_key(store), Optional(std::string("old")));
}

// Three reads fail but two warnings are expected. The read of TOKEN meets the same reason as the
// API key read before it and stays quiet; the changed reason warns again. No other test in this
// file uses these reason texts, so an earlier warning here can't hide them.
TEST(SecretErrors, AnUnreadableStoreReadsAsAbsentAndWarnsOncePerReasonWithoutValues) {
  zor_test::LogCapture capture;
  MemoryCredentialStore store(std::map<std::string, std::string>{{"opencode", "sk-secret-value"}});
  store.fail_always(SecretError::locked("keyring locked (warn test)"));
  EXPECT_EQ(read_api_key(store), std::nullopt);
  EXPECT_EQ(read_secret(store, "p1", "TOKEN"), std::nullopt);
  store.fail_always(SecretError::failure("another reason (warn test)"));
  EXPECT_EQ(read_api_key(store), std::nullopt);
  // An empty value lifts the failure, and the key is readable again: the failed reads did not
  // alter the entry.
  store.fail_always(std::nullopt);
  EXPECT_THAT(read_api_key(store), Optional(std::string("sk-secret-value")));

  std::vector<std::string> warnings;
  for (const log::Event& event : capture.events()) {
    // Checks each captured event at whatever level, since a secret must not reach the log in a
    // debug line either.
    EXPECT_THAT(log::format_line(event), testing::Not(testing::HasSubstr("sk-secret-value")));
    if (event.level == log::Level::kWarn) {
      warnings.push_back(event.fields.at(0).value + " | " + event.fields.at(1).value);
    }
  }
  EXPECT_THAT(
      warnings,
      ElementsAre("opencode | Couldn't access platform secure storage: keyring locked "
                  "(warn test)",
                  "opencode | Platform secure storage failure: another reason (warn test)"));
}

// "global-secret/dropped" stands for a key that settings no longer list; removal goes by what the
// store holds, not by a list of names.
TEST(RemoveAllSecrets, ClearsNamesNoListMentions) {
  MemoryCredentialStore store(
      std::map<std::string, std::string>{{"opencode", "k"}, {"global-secret/dropped", "v"}});
  ASSERT_TRUE(remove_all_secrets(store).has_value());
  EXPECT_TRUE(store.entries().empty());
}

// The result is a sorted set. "A" is given twice as a global key and appears once, and mcp/s1/X
// comes from both the server list and project p2. mcp/s2/Y is known only through the project, so
// leaving out the project references would lose it.
TEST(AllSecretNames, SortedAndEachOnce) {
  auto names = all_secret_names({"B", "A", "A"}, {{"s1", {"X"}}},
                                {{"p1", {"A"}, {}}, {"p2", {}, {{"s1", "X"}, {"s2", "Y"}}}});
  EXPECT_THAT(names, ElementsAre("global-secret/A", "global-secret/B", "mcp/s1/X", "mcp/s2/Y",
                                 "opencode", "project-secret/p1/A"));
}

// This overload takes the global keys and each server's id and secret_env from the settings;
// projects are still passed separately. The API key's account "opencode" is included although
// nothing here lists it.
TEST(AllSecretNames, TheSettingsGiveTheGlobalPart) {
  settings::Settings settings;
  settings.global_secret_keys = {"B", "A"};
  settings::McpServerConfig server;
  server.id = "s1";
  server.secret_env = {"X"};
  settings.mcp_servers = {server};
  EXPECT_THAT(all_secret_names(settings, {{"p1", {"A"}, {}}}),
              ElementsAre("global-secret/A", "global-secret/B", "mcp/s1/X", "opencode",
                          "project-secret/p1/A"));
}

}  // namespace secrets_test
}  // namespace tarn_agent::infra::secrets
