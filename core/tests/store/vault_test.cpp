/*
 * Checks the vault, the copy of conversations, messages and issues kept as plain files beside the
 * database. Most tests change rows through a store opened with a vault, then read the files back
 * as bytes or through the vault's readers. Others put files in place by hand and look at what an
 * open, a scan or the import of legacy traces makes of them. The record tests at the end feed text
 * straight to the parsers. Tests that need an earlier state close their first store in an inner
 * block before they alter the files and open again.
 */
#include "store/vault.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "store/conversations.h"
#include "store/issues.h"
#include "store/messages.h"
#include "store/vault_startup.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace vault_test {
namespace fs = std::filesystem;

// The database lies beside the vault folder, not in it, so a test can remove the whole vault and
// keep the rows.
class VaultTest : public ::testing::Test {
 protected:
  // Opens the vault and the store without the start-up export. Tests that need the export call
  // open_store_and_vault instead.
  Store open() {
    auto vault = open_vault(dir_.path() / "vault");
    EXPECT_TRUE(vault);
    auto store = open_store_with_vault(dir_.path() / "db.sqlite", std::move(vault).value());
    EXPECT_TRUE(store) << store.error().display();
    return std::move(store).value();
  }
  fs::path root() const { return dir_.path() / "vault"; }
  fs::path folder(const std::string& id) const { return root() / "conversations" / id; }
  std::string read(const fs::path& p) const { return zor_test::read_file_bytes(p); }

  zor_test::TempDir dir_;
};

TEST_F(VaultTest, MirrorsConversationsMessagesAndIssues) {
  Store store = open();
  // Without a title the key is left out of meta.json; it is not written as null.
  Conversation c = insert_conversation(store, std::nullopt, std::nullopt).value();
  EXPECT_EQ(read(folder(c.id) / "meta.json"),
            fmt::format("{{\n  \"v\": 1,\n  \"id\": \"{}\",\n  \"created_at\": \"{}\",\n"
                        "  \"updated_at\": \"{}\"\n}}",
                        c.id, c.created_at, c.updated_at));
  // The log is created together with the conversation, empty until the first message.
  EXPECT_EQ(read(folder(c.id) / "log.local.jsonl"), "");

  Issue issue = insert_issue(store, "123", std::nullopt).value();
  // Made current before any message is added, so both messages below are linked to the issue.
  ASSERT_TRUE(set_current_issue(store, c.id, issue.id));
  // The text has a line break and quotes. Both must be escaped, since a raw line break would split
  // the record in two.
  Message m = add_message(store, c.id, Author::kAssistant, "hi\n\"there\"", "gpt").value();
  add_plain_message(store, c.id, Author::kUser, "second").value();
  // Cuts the log after its first line break, so that only the first of the two records is
  // compared. The conversation id is not in the record: the folder gives it.
  EXPECT_EQ(read(folder(c.id) / "log.local.jsonl")
                .substr(0, read(folder(c.id) / "log.local.jsonl").find('\n') + 1),
            fmt::format(
                "{{\"v\":1,\"id\":\"{}\",\"author\":\"assistant\",\"text\":\"hi\\n\\\"there\\\"\","
                "\"created_at\":\"{}\",\"device\":\"{}\",\"model\":\"gpt\"}}\n",
                m.id, m.created_at, m.device));

  const fs::path md = root() / "issues" / (issue.id + ".md");
  EXPECT_NE(read(md).find(fmt::format("- {} (hook)", m.id)), std::string::npos);
  ASSERT_TRUE(set_issue_summary(store, issue.id, "line one\nline two", std::nullopt));
  // The rename comes after the summary, so the file it rewrites must still carry the summary. The
  // new title looks like a boolean and has to come back as text.
  ASSERT_TRUE(rename_issue(store, issue.id, "true"));
  auto parsed = read_issue_markdown(md);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed.value().frontmatter.title, "true");
  EXPECT_EQ(parsed.value().summary, "line one\nline two");
  EXPECT_EQ(parsed.value().links.size(), 2u);

  auto snapshot = scan_vault(*store.vault());
  ASSERT_TRUE(snapshot) << snapshot.error().display();
  ASSERT_EQ(snapshot.value().conversations.size(), 1u);
  EXPECT_EQ(snapshot.value().conversations[0].second.size(), 2u);
  // Compares the whole message, so the conversation id filled in from the folder is checked too.
  EXPECT_EQ(snapshot.value().conversations[0].second[0], m);

  // No temporary file may stay behind next to the finished ones.
  for (const auto& entry : fs::directory_iterator(folder(c.id))) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  ASSERT_TRUE(delete_conversation_cascade(store, c.id));
  EXPECT_FALSE(fs::exists(folder(c.id)));
}

// lstat reports on a link itself, not on its target. The mask drops the file type and keeps the
// permission bits.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Every prompt and answer is in the mirror: others may read none of it, whatever the umask, and
// what an earlier version left readable is made the owner's only at the next open.
TEST_F(VaultTest, MirrorFilesAreTheOwnersOnlyAndAnEarlierVersionsAreSetSoAtOpen) {
  // Under this umask default modes would come out as 0755 for folders and 0644 for files, so 0700
  // and 0600 below show that the vault sets its own. The umask belongs to the whole process and is
  // put back at the end.
  const mode_t umask_before = ::umask(022);
  std::string id;
  std::string issue_id;
  {
    Store store = open();
    Conversation c = insert_conversation(store, "t", std::nullopt).value();
    id = c.id;
    add_plain_message(store, c.id, Author::kUser, "秘密の質問").value();
    issue_id = insert_issue(store, "an issue", std::nullopt).value().id;
  }
  const std::vector<fs::path> folders{root() / "conversations", folder(id), root() / "issues"};
  const std::vector<fs::path> files{folder(id) / "meta.json", folder(id) / "log.local.jsonl",
                                    root() / "issues" / (issue_id + ".md")};
  for (const fs::path& f : folders) EXPECT_EQ(mode_of(f), 0700u) << f;
  for (const fs::path& f : files) EXPECT_EQ(mode_of(f), 0600u) << f;

  // As an earlier version left them.
  for (const fs::path& f : folders) fs::permissions(f, static_cast<fs::perms>(0755));
  for (const fs::path& f : files) fs::permissions(f, static_cast<fs::perms>(0644));
  const fs::path outside = dir_.write("outside.txt", "not the vault's");
  fs::permissions(outside, static_cast<fs::perms>(0644));
  // chmod follows links, so an open that set the mode of each entry it met would change the file
  // outside through this one.
  fs::create_symlink(outside, folder(id) / "link");
  { Store store = open(); }
  for (const fs::path& f : folders) EXPECT_EQ(mode_of(f), 0700u) << f;
  for (const fs::path& f : files) EXPECT_EQ(mode_of(f), 0600u) << f;
  EXPECT_EQ(mode_of(outside), 0644u);  // a link is never followed
  ::umask(umask_before);
}

TEST_F(VaultTest, RecreatesAFolderRemovedByHand) {
  Store store = open();
  Conversation c = insert_conversation(store, "t", std::nullopt).value();
  fs::remove_all(folder(c.id));
  // The append has to bring back the folder and meta.json as well, since the folder cannot be read
  // as a conversation without its meta.
  ASSERT_TRUE(add_plain_message(store, c.id, Author::kUser, "after"));
  EXPECT_TRUE(fs::exists(folder(c.id) / "meta.json"));
  auto read_back = read_conversation_folder(*store.vault(), folder(c.id));
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back.value().second.size(), 1u);
}

// Eight threads append to one log while they also keep rewriting the same meta.json. The records
// go straight to the vault, so the database does no serializing for them.
TEST_F(VaultTest, ConcurrentAppendsLeaveWholeLines) {
  Store store = open();
  Conversation c = insert_conversation(store, std::nullopt, std::nullopt).value();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each text is 3000 bytes long, and the id is unique by thread and round.
        Message m{fmt::format("m{}-{}", t, i), c.id,    Author::kUser, std::string(3000, 'x'),
                  "2026-01-01T00:00:00Z",      "local", std::nullopt};
        EXPECT_TRUE(append_log_record(*store.vault(), m));
        EXPECT_TRUE(write_conversation_meta(*store.vault(), c));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto read_back = read_conversation_folder(*store.vault(), folder(c.id));
  ASSERT_TRUE(read_back) << read_back.error().display();
  // 8 threads times 50 records. The count matters besides the successful read, because a damaged
  // last line would be dropped without an error.
  EXPECT_EQ(read_back.value().second.size(), 400u);
}

TEST_F(VaultTest, ExportsIntoAnEmptyVaultAndImportsLegacyTracesOnce) {
  std::string id;
  {
    Store store = open();
    Conversation c = insert_conversation(store, "t", std::nullopt).value();
    id = c.id;
    add_plain_message(store, c.id, Author::kUser, "kept").value();
    insert_issue(store, "an issue", std::nullopt).value();
  }
  // Leaves the rows in the database as the only copy.
  fs::remove_all(root());
  // Written at its place in the vault, then moved out and the vault removed again, so that the
  // start below finds the vault empty and exports. The file returns afterwards.
  auto traces = dir_.write("vault/conversations/" + id + "/traces.local.jsonl",
                           "{\"v\":1,\"id\":\"x\",\"name\":\"n\",\"args\":\"{}\",\"output\":\"o\","
                           "\"created_at\":\"c\"}\n");
  fs::rename(traces, dir_.path() / "traces.keep");
  fs::remove_all(root());
  auto store = open_store_and_vault(dir_.path() / "db.sqlite", root());
  ASSERT_TRUE(store) << store.error().display();
  auto snapshot = scan_vault(*store.value().vault());
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot.value().conversations.size(), 1u);
  EXPECT_EQ(snapshot.value().conversations[0].second[0].text, "kept");
  EXPECT_EQ(snapshot.value().issues.size(), 1u);

  const fs::path legacy = folder(id) / "traces.local.jsonl";
  fs::rename(dir_.path() / "traces.keep", legacy);
  EXPECT_EQ(list_legacy_trace_conversations(*store.value().vault()), std::vector<std::string>{id});
  // The database has no tool event x, so no trace is taken over. That does not count as a failure:
  // the file is still renamed to .migrated, and a renamed file is not picked up again.
  EXPECT_EQ(import_legacy_traces(*store.value().lock_connection(), *store.value().vault()), 0u);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_TRUE(fs::exists(folder(id) / "traces.local.jsonl.migrated"));
}

TEST_F(VaultTest, LegacyTracesWhoseInsertFailsKeepTheirFileForTheNextOpen) {
  Store store = open();
  Conversation c = insert_conversation(store, "t", std::nullopt).value();
  auto sql = [&](const std::string& statement) {
    auto done = store.lock_connection()->execute_batch(statement);
    ASSERT_TRUE(done) << done.error().display();
  };
  // This time the event x exists, so the trace would be accepted; the trigger alone makes the
  // insert fail, as a passing database error would.
  sql("INSERT INTO tool_events(id, conversation_id, name, created_at) VALUES ('x', '" + c.id +
      "', 'exec', 't');"
      "CREATE TRIGGER refuse BEFORE INSERT ON tool_traces BEGIN SELECT RAISE(ABORT, 'busy'); "
      "END;");
  const fs::path legacy =
      dir_.write("vault/conversations/" + c.id + "/traces.local.jsonl",
                 "{\"v\":1,\"id\":\"x\",\"name\":\"exec\",\"args\":\"{}\",\"output\":\"o\","
                 "\"created_at\":\"c\"}\n");
  zor_test::LogCapture logs;
  // A failed insert must leave the file under its old name, since renaming it would lose the
  // trace. One warning is logged.
  EXPECT_EQ(import_legacy_traces(*store.lock_connection(), *store.vault()), 0u);
  EXPECT_TRUE(fs::exists(legacy));
  EXPECT_EQ(logs.count(log::Level::kWarn, "legacy traces not all imported"), 1u);

  // With the trigger gone the same file is imported, which shows that the failed attempt left
  // nothing in the way.
  sql("DROP TRIGGER refuse");
  EXPECT_EQ(import_legacy_traces(*store.lock_connection(), *store.vault()), 1u);
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_TRUE(fs::exists(folder(c.id) / "traces.local.jsonl.migrated"));
}

TEST_F(VaultTest, LegacyTracesAreListedForTheFoldersThatHoldThemInIdOrder) {
  Store store = open();
  const Vault& vault = *store.vault();
  const fs::path conversations = root() / "conversations";
  // Created in the opposite of id order, so the sorted result below does not come from the order
  // of creation.
  for (const std::string id : {"c-3", "c-1"}) {
    dir_.write("vault/conversations/" + id + "/traces.local.jsonl", "");
  }
  dir_.write("vault/conversations/c-2/meta.json", "{}");
  // Already imported: the changed name keeps it off the list.
  dir_.write("vault/conversations/c-4/traces.local.jsonl.migrated", "");
  // A link is followed: to a file it counts, dangling it does not.
  fs::create_directories(conversations / "c-5");
  fs::create_symlink(conversations / "c-1" / "traces.local.jsonl",
                     conversations / "c-5" / "traces.local.jsonl");
  fs::create_directories(conversations / "c-6");
  fs::create_symlink(dir_.path() / "gone", conversations / "c-6" / "traces.local.jsonl");
  dir_.write("vault/conversations/not-a-folder", "");
  EXPECT_EQ(list_legacy_trace_conversations(vault),
            (std::vector<std::string>{"c-1", "c-3", "c-5"}));
  fs::remove_all(conversations);
  // A missing conversations folder gives an empty list, not an error.
  EXPECT_TRUE(list_legacy_trace_conversations(vault).empty());
}

TEST_F(VaultTest, StartUpGoesOnPastAnUnreadableFile) {
  {
    Store store = open();
    insert_conversation(store, "t", std::nullopt).value();
  }
  fs::remove_all(root());
  // A version the reader does not support, so the folder is there but its meta cannot be read.
  dir_.write("vault/conversations/broken/meta.json",
             "{\"v\":2,\"id\":\"x\",\"created_at\":\"a\",\"updated_at\":\"b\"}");
  // Starts capturing before the open, because the warnings counted below could come from the start
  // itself.
  zor_test::LogCapture logs;
  auto store = open_store_and_vault(dir_.path() / "db.sqlite", root());
  ASSERT_TRUE(store) << store.error().display();
  // Unlike the start, a full scan reads the file and fails on it.
  auto strict = scan_vault(*store.value().vault());
  ASSERT_FALSE(strict);
  EXPECT_EQ(StoreError::vault(strict.error().display()).display(),
            "vault: meta version unsupported: 2");
  // The emptiness check stops at the first folder and reads none of its files.
  EXPECT_EQ(logs.count(log::Level::kWarn, "vault file unreadable"), 0u);
  // Not taken for empty: nothing was exported over the user's files.
  EXPECT_TRUE(fs::exists(folder("broken") / "meta.json"));
  // The folder named broken is the only entry, so the conversation in the database was not
  // exported.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(root() / "conversations"), fs::directory_iterator()), 1);
}

// A working-folder vault comes with a repository: a pipe or a device link where a trace file or
// meta.json goes is refused at once instead of holding up the start.
TEST_F(VaultTest, APipeOrDeviceInPlaceOfAFileIsRefusedWithoutWaiting) {
  fs::create_directories(folder("c1"));
  // Opening a pipe for reading waits until someone opens it for writing, and /dev/zero below never
  // comes to an end. The kind of file has to be known before any content is read.
  ASSERT_EQ(::mkfifo((folder("c1") / "traces.local.jsonl").c_str(), 0600), 0);
  fs::create_directories(folder("c2"));
  fs::create_symlink("/dev/zero", folder("c2") / "traces.local.jsonl");
  Store store = open();  // imports the legacy trace files
  // The pipe keeps its name: what could not be read is not marked as migrated.
  EXPECT_TRUE(fs::exists(folder("c1") / "traces.local.jsonl"));
  auto read = read_legacy_traces(*store.vault(), "c2");
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().display().ends_with("not a regular file (a device)"))
      << read.error().display();

  fs::create_directories(folder("c3"));
  ASSERT_EQ(::mkfifo((folder("c3") / "meta.json").c_str(), 0600), 0);
  auto meta = read_conversation_folder(*store.vault(), folder("c3"));
  ASSERT_FALSE(meta);
  EXPECT_TRUE(meta.error().display().ends_with("not a regular file (a pipe)"))
      << meta.error().display();
}

TEST_F(VaultTest, EmptinessCountsFoldersAndMarkdownFilesOnly) {
  struct Case {
    std::string_view name;
    std::vector<std::string> files;  // under the vault; a name ending in '/' is a folder
    bool empty;
  };
  const Case cases[] = {
      {"both folders empty", {}, true},
      {"plain file in conversations", {"conversations/notes.txt"}, true},
      {"text and upper-case MD files in issues", {"issues/a.txt", "issues/B.MD"}, true},
      {"empty conversation folder", {"conversations/c1/"}, false},
      {"conversation folder without meta", {"conversations/c1/log.local.jsonl"}, false},
      {"broken issue file", {"issues/x.md"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new vault; open() creates the two folders in it, both empty.
    fs::remove_all(root());
    Store store = open();
    for (const std::string& file : c.files) {
      if (file.ends_with('/')) {
        fs::create_directories(root() / file);
      } else {
        // The content is broken on purpose: a check that parsed the files would fail here instead
        // of answering.
        dir_.write("vault/" + file, "{not json");
      }
    }
    auto empty = vault_is_empty(store);
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_EQ(empty.value(), c.empty);
  }
  // A folder that cannot be listed fails the start-up.
  auto store = open_store_with_vault(dir_.path() / "db.sqlite", Vault{root()});
  ASSERT_TRUE(store) << store.error().display();
  // The last case left conversations without entries, so nothing there can settle the answer and
  // the missing issues folder must be reported.
  fs::remove_all(root() / "issues");
  auto unlisted = vault_is_empty(store.value());
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(unlisted.error().display().starts_with("vault: io: ")) << unlisted.error().display();
}

// The id becomes a folder name in the vault. One with a separator or a parent step would lead to
// another place, so it is refused while decoding, before a path is built from it.
TEST_F(VaultTest, RefusesAMetaIdThatIsNotOneFolderName) {
  auto vault = open_vault(root()).value();
  for (const std::string_view id : {"../escape", "..", "a/b", ""}) {
    dir_.write(
        "vault/conversations/c/meta.json",
        fmt::format("{{\"v\":1,\"id\":\"{}\",\"created_at\":\"a\",\"updated_at\":\"b\"}}", id));
    auto read_back = read_conversation_folder(vault, root() / "conversations" / "c");
    ASSERT_FALSE(read_back) << id;
    EXPECT_EQ(read_back.error().kind, VaultError::Kind::kDecode);
  }
}

TEST(VaultRecords, ReadsLogsByTheLineRules) {
  // Carries an unknown field, which is ignored, and an author in upper case, which is not taken
  // for the assistant.
  const std::string good =
      "{\"v\":1,\"id\":\"a\",\"author\":\"ASSISTANT\",\"text\":\"t\",\"created_at\":\"c\","
      "\"device\":\"local\",\"extra\":[1]}";
  struct Case {
    std::string text;
    int messages;  // -1: fails
    std::string_view error_start;
  };
  // A last line cut short, as an interrupted append leaves it, is dropped, but the same damage on
  // an earlier line is an error. A complete record of another version fails even in last place. A
  // byte order mark, CRLF endings and blank lines do no harm.
  const Case cases[] = {
      {good + "\n" + good.substr(0, good.size() - 1), 1, ""},
      {good.substr(0, 20) + "\n" + good, -1, "jsonl corrupt (non-terminal line): "},
      {good + "\n{\"v\":2,\"id\":\"a\",\"author\":\"user\",\"text\":\"t\",\"created_at\":\"c\","
              "\"device\":\"d\"}",
       -1, "jsonl record version unsupported: 2"},
      {"\xEF\xBB\xBF" + good + "\r\n\r\n  \r\n" + good + "\r\n", 2, ""},
      {"\n\n" + good + "\n \t\n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_jsonl<Message, JsonlError>(normalize_text(c.text),
                                                [](std::string_view line, bool terminal) {
                                                  // The terminal flag tells the decoder whether a
                                                  // broken line may be dropped. The conversation id is
                                                  // passed in because records do not hold it.
                                                  return decode_log_line("conv", line, terminal);
                                                });
    if (c.messages < 0) {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().display().starts_with(c.error_start)) << read.error().display();
      continue;
    }
    ASSERT_TRUE(read) << read.error().display();
    ASSERT_EQ(read.value().size(), static_cast<size_t>(c.messages));
    EXPECT_EQ(read.value()[0].author, Author::kUser);
    EXPECT_EQ(read.value()[0].conversation_id, "conv");
  }
  // A repeated key is refused rather than letting one of the two ids win.
  auto dup = read_conversation_meta(
      "{\"v\":1,\"id\":\"a\",\"id\":\"b\",\"created_at\":\"c\",\"updated_at\":\"u\"}");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().message.starts_with("duplicate field `id`")) << dup.error().message;
  // An explicit null reads the same as a missing title.
  auto null_title = read_conversation_meta(
      "{\"v\":1,\"id\":\"a\",\"title\":null,\"created_at\":\"c\",\"updated_at\":\"u\"}");
  ASSERT_TRUE(null_title);
  EXPECT_EQ(null_title.value().title, std::nullopt);
}

}  // namespace vault_test
}  // namespace zor_core::store
