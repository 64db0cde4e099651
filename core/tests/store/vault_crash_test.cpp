// The vault mirror after a crash at any change the vault makes to its files, and after a power cut
// at any sync: the next start rewrites what the crashed run left out of date, what was answered
// stays, and a start after a clean end reads nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "power_cut.h"
#include "store/archive.h"
#include "store/conversations.h"
#include "store/issues.h"
#include "store/messages.h"
#include "store/plan.h"
#include "store/search.h"
#include "store/vault.h"
#include "store/vault_startup.h"
#include "support/temp_dir.h"

namespace zor_core::store {
namespace {

namespace fs = std::filesystem;

// Exit codes by which the forked child tells the parent how it ended: killed by the hook,
// operation done before the hook fired, or store not opened or operation refused. The parent
// accepts the first two.
constexpr int kCrashed = 41;
constexpr int kFinished = 42;
constexpr int kFailed = 43;

// Counts down to the change at which the child dies: 1 stops it at the first change, 3 at the
// third. _exit runs no destructors and no exit handlers, so nothing gets the chance to tidy up the
// files or the journal.
int g_changes_left = 0;
void crash_at_change() {
  if (--g_changes_left == 0) ::_exit(kCrashed);
}

// The database and the vault share one directory. Opening through open_store_and_vault includes
// the start-up work on the mirror, so in these tests a call to this is also the repair.
Store start(const fs::path& dir) {
  auto store = open_store_and_vault(dir / "zor.db", dir);
  EXPECT_TRUE(store) << store.error().display();
  return std::move(store).value();
}

std::vector<std::string> ids_of(const std::vector<Message>& messages) {
  std::vector<std::string> ids;
  for (const Message& m : messages) ids.push_back(m.id);
  return ids;
}

// A failed query is recorded and gives an empty set, so the comparison that asked can still
// finish.
std::set<std::string> ids_in(Store& store, std::string_view sql) {
  auto conn = store.lock_connection();
  auto ids = conn->query_rows(sql, [](Row& r) { return r.text(0); });
  EXPECT_TRUE(ids) << ids.error().display();
  return ids ? std::set<std::string>(ids.value().begin(), ids.value().end())
             : std::set<std::string>{};
}

// The conversations and issues an archive database beside the store holds.
std::set<std::string> archived_ids(Store& store) {
  // Conversation and issue ids go into one set, which the folder check and the issue file check
  // both consult.
  std::set<std::string> ids;
  const auto files = list_archive_files(store);
  EXPECT_TRUE(files) << files.error().display();
  for (const fs::path& file : files.value_or(std::vector<fs::path>{})) {
    // Each archive file is opened as a store of its own. One that does not open is a test failure,
    // but the others are still read.
    auto archive = open_store(file);
    EXPECT_TRUE(archive) << archive.error().display();
    if (!archive) continue;
    ids.merge(ids_in(archive.value(), "SELECT id FROM conversations"));
    ids.merge(ids_in(archive.value(), "SELECT id FROM issues"));
  }
  return ids;
}

// Every way the mirror differs from the database, one per line; empty when they agree. A
// conversation moved to an archive database keeps its folder.
std::string mirror_differences(Store& store) {
  // An unreadable file makes the whole scan fail. That comes back as a difference, so a test
  // comparing with the empty string fails and shows the reason.
  auto snapshot = scan_vault(*store.vault());
  if (!snapshot) return "scan: " + snapshot.error().display();
  std::string out;
  const std::set<std::string> archived = archived_ids(store);
  auto conversations = all_conversations(store).value();
  std::set<std::string> in_db;
  // Taken by value because project_id is cleared in the copy before it is compared with what
  // meta.json gave.
  for (Conversation c : conversations) {
    in_db.insert(c.id);
    auto found =
        std::find_if(snapshot.value().conversations.begin(), snapshot.value().conversations.end(),
                     [&](const auto& entry) { return entry.first.id == c.id; });
    if (found == snapshot.value().conversations.end()) {
      out += fmt::format("{}: no folder\n", c.id);
      continue;
    }
    c.project_id.reset();  // not mirrored
    if (!(found->first == c)) out += fmt::format("{}: meta differs\n", c.id);
    // Compares ids in order, so a message that is missing, doubled or out of place in the log
    // shows up.
    if (ids_of(found->second) != ids_of(messages_of(store, c.id).value())) {
      out += fmt::format("{}: log differs\n", c.id);
    }
  }
  // The other direction: a folder without a row in the database is a leftover, unless an archive
  // holds the conversation.
  for (const auto& entry : snapshot.value().conversations) {
    if (!in_db.contains(entry.first.id) && !archived.contains(entry.first.id)) {
      out += fmt::format("{}: folder kept\n", entry.first.id);
    }
  }
  std::set<std::string> issues_in_db;
  {
    // The block gives the connection back before issue_by_id goes to the same store below.
    auto conn = store.lock_connection();
    auto ids = conn->query_rows("SELECT id FROM issues", [](Row& r) { return r.text(0); });
    issues_in_db.insert(ids.value().begin(), ids.value().end());
  }
  std::set<std::string> issue_files;
  for (const IssueFile& file : snapshot.value().issues) {
    issue_files.insert(file.frontmatter.id);
    // A file without a row has nothing to be compared with here; the last loop decides whether it
    // may stay.
    if (!issues_in_db.contains(file.frontmatter.id)) continue;
    auto issue = issue_by_id(store, file.frontmatter.id).value();
    if (file.frontmatter.title != issue.title || file.summary != issue.summary) {
      out += fmt::format("issue {}: file differs\n", issue.id);
    }
  }
  for (const std::string& id : issues_in_db) {
    if (!issue_files.contains(id)) out += fmt::format("issue {}: no file\n", id);
  }
  for (const std::string& id : issue_files) {
    if (!issues_in_db.contains(id) && !archived.contains(id)) {
      out += fmt::format("issue {}: file kept\n", id);
    }
  }
  return out;
}

// Ids of the rows that the cases below change. They stay valid in each copy of the fixture
// directory, since the database is copied with it.
struct Fixture {
  std::string kept;    // a titled conversation with two messages and a current issue
  std::string doomed;  // a conversation with an issue of its own
  std::string topic;   // the kept conversation's issue
};

// Builds the starting state once, to be copied for each run. The store is closed on return, so the
// files are complete when they are copied.
Fixture build_fixture(const fs::path& dir) {
  Store store = start(dir);
  Fixture f;
  f.kept = insert_conversation(store, "old title", std::nullopt).value().id;
  f.topic = insert_issue(store, "topic", std::nullopt).value().id;
  EXPECT_TRUE(set_current_issue(store, f.kept, f.topic));
  EXPECT_TRUE(add_plain_message(store, f.kept, Author::kUser, "one"));
  EXPECT_TRUE(add_plain_message(store, f.kept, Author::kAssistant, "two"));
  f.doomed = insert_conversation(store, "doomed", std::nullopt).value().id;
  const std::string own = insert_issue(store, "its own", std::nullopt).value().id;
  EXPECT_TRUE(set_current_issue(store, f.doomed, own));
  EXPECT_TRUE(add_plain_message(store, f.doomed, Author::kUser, "bye"));
  // Ends the mirror cleanly, so a copy starts without a journal and a later repair is due to the
  // run alone. The comparison after it makes sure that a difference found later was not there from
  // the beginning.
  EXPECT_TRUE(end_vault_mirror(store));
  EXPECT_EQ(mirror_differences(store), "");
  return f;
}

// One operation, run in the child. The returned bool says whether the store accepted it, and
// becomes the exit code.
struct CrashCase {
  const char* name;
  std::function<bool(Store&, const Fixture&)> run;
};

// Runs each operation again and again, killed at its first file change, then at its second, until
// it gets through. An operation with three changes is killed in rounds 1 to 3 and finishes in
// round 4. After each round the parent starts on the files left behind and the mirror must agree
// with the database.
TEST(VaultCrash, KilledAtAnyFileChangeTheNextStartBringsTheMirrorBackInLine) {
  zor_test::TempDir dir;
  const fs::path fixture_dir = dir.path() / "fixture";
  const Fixture f = build_fixture(fixture_dir);
  const std::vector<CrashCase> cases = {
      {"create",
       [](Store& s, const Fixture&) {
         return insert_conversation(s, "new", std::nullopt).has_value();
       }},
      {"rename",
       [](Store& s, const Fixture& x) {
         return set_conversation_title(s, x.kept, "new title").has_value();
       }},
      {"archive",
       [](Store& s, const Fixture& x) { return set_archived_at(s, x.kept, true).has_value(); }},
      {"message",
       [](Store& s, const Fixture& x) {
         return add_plain_message(s, x.kept, Author::kUser, "three").has_value();
       }},
      {"delete",
       [](Store& s, const Fixture& x) {
         return delete_conversation_cascade(s, x.doomed).has_value();
       }},
      {"issue rename",
       [](Store& s, const Fixture& x) { return rename_issue(s, x.topic, "renamed").has_value(); }},
  };
  for (const CrashCase& c : cases) {
    bool finished = false;
    int crash_at = 1;
    // The bound of 100 ends the loop for an operation that never finishes; the check after the
    // loop then reports it.
    for (; !finished && crash_at < 100; ++crash_at) {
      SCOPED_TRACE(fmt::format("{}, killed at change {}", c.name, crash_at));
      const fs::path run = dir.path() / "run";
      // A fresh copy each round, so that no round builds on what an earlier crash or repair left.
      fs::remove_all(run);
      fs::copy(fixture_dir, run, fs::copy_options::recursive);
      // The parent has no store open at this point, and the child opens its own. SQLite
      // connections must not be carried across a fork.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        auto store = open_store_and_vault(run / "zor.db", run);
        if (!store) ::_exit(kFailed);
        // Set after the open, so that changes made by the start itself are not counted. This is
        // the child's copy of the counter; the parent's stays as it was.
        g_changes_left = crash_at;
        // Even a child that finishes leaves by _exit, without end_vault_mirror, so the last round
        // also tests a start after an unclean end.
        set_vault_change_hook(crash_at_change);
        ::_exit(c.run(*store, f) ? kFinished : kFailed);
      }
      int status = 0;
      // The child must be gone before the parent opens the same database. A child ended by a
      // signal, such as a failed abort check, fails the next assertion rather than passing for a
      // planned crash.
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      const int ending = WEXITSTATUS(status);
      ASSERT_TRUE(ending == kCrashed || ending == kFinished) << ending;
      finished = ending == kFinished;
      Store store = start(run);
      EXPECT_EQ(mirror_differences(store), "");
    }
    EXPECT_TRUE(finished) << c.name;
    // The counter is raised once more after the finishing round. An operation without any file
    // change finishes in round 1 and leaves 2, so a value above 2 proves at least one crash.
    EXPECT_GT(crash_at, 2) << c.name << " never crashed";
  }
}

// What one step of a run answered: a check on a later start's store, empty while it is kept.
using Kept = std::function<std::string(Store&)>;
using Answered = std::function<void(Kept)>;

// The empty string means kept, so the results of many checks can be added up and compared with the
// empty string once.
std::string kept_if(bool held, std::string_view what) {
  return held ? std::string() : fmt::format("lost: {}\n", what);
}

// An operation of one or more steps. After a step has returned, run hands over a check for what
// that step promised; the check is later put to stores started from the cut images. run returns
// void because the ASSERT macros need that, and a failed one leaves just the lambda.
struct PowerCutCase {
  const char* name;
  std::function<void(Store&, const Fixture&, const Answered&)> run;
  // The run starts from the database alone: its start exports the whole mirror.
  bool empty_vault = false;
};

// A power cut keeps only what was synced (power_cut.h), so a kill, which keeps every write the
// kernel has, cannot show a missing sync. Each run is cut after each of its syncs, then started.
TEST(VaultPowerCut, AfterACutAtAnySyncWhatWasAnsweredStaysAndTheMirrorAgrees) {
  zor_test::TempDir dir;
  const fs::path fixture_dir = dir.path() / "fixture";
  const Fixture f = build_fixture(fixture_dir);
  const std::vector<PowerCutCase> cases = {
      {"create and rename",
       [](Store& s, const Fixture&, const Answered& answered) {
         for (int i = 0; i < 3; ++i) {
           auto made = insert_conversation(s, fmt::format("c{}", i), std::nullopt);
           ASSERT_TRUE(made) << made.error().display();
           const std::string id = made.value().id;
           // The id is captured by value: the check is called long after this lambda has returned,
           // on another store.
           answered([id](Store& t) {
             return kept_if(conversation_by_id(t, id).has_value(), "created " + id);
           });
           const std::string title = fmt::format("renamed {}", i);
           ASSERT_TRUE(set_conversation_title(s, id, title));
           // The first check asks just that the conversation exists, so it still holds after the
           // rename. A check has to stay true for all later cuts, not just for the next one.
           answered([id, title](Store& t) {
             auto c = conversation_by_id(t, id);
             return kept_if(c && c.value().title == title, "renamed " + id);
           });
         }
       }},
      {"delete",
       [](Store& s, const Fixture& x, const Answered& answered) {
         ASSERT_TRUE(delete_conversation_cascade(s, x.doomed));
         answered([id = x.doomed](Store& t) {
           return kept_if(!conversation_by_id(t, id).has_value(), "deleted " + id);
         });
       }},
      {"turn end",
       [](Store& s, const Fixture& x, const Answered& answered) {
         ASSERT_TRUE(add_plain_message(s, x.kept, Author::kUser, "question"));
         answered([id = x.kept](Store& t) {
           auto messages = messages_of(t, id).value();
           // The fixture already has two messages, so the question is at index 2. The size may be
           // 3 or 4, since a later cut can include the answer; testing it first also keeps the
           // index in range.
           return kept_if(messages.size() >= 3 && messages[2].text == "question", "question");
         });
         ASSERT_TRUE(add_message_index_later(s, x.kept, Author::kAssistant, "answer", "m"));
         ASSERT_TRUE(upsert_plan_state(s, x.kept, "goal", {"a"}, {true}));
         ASSERT_TRUE(write_pending_search_rows(s));
         // Promised only after the plan and the pending search rows are written as well. A cut
         // between those calls may lose the answer without failing the test.
         answered([id = x.kept](Store& t) {
           auto messages = messages_of(t, id).value();
           return kept_if(messages.size() == 4 && messages.back().text == "answer", "answer");
         });
       }},
      {"archive export",
       [](Store& s, const Fixture& x, const Answered& answered) {
         ASSERT_TRUE(set_archived_at(s, x.kept, true));
         answered([id = x.kept](Store& t) {  // moved on by the next step
           auto c = conversation_by_id(t, id);
           // Still in zor.db it must carry its archive time; if the move had already happened it
           // must be in an archive instead.
           return kept_if(c ? c.value().archived_at.has_value() : archived_ids(t).contains(id),
                          "archived " + id);
         });
         auto moved = move_to_archive_db(s, x.kept);
         ASSERT_TRUE(moved) << moved.error().display();
         answered([id = x.kept](Store& t) {
           // Both halves are needed: a cut must leave the conversation neither in both places nor
           // in neither.
           return kept_if(!conversation_by_id(t, id).has_value() && archived_ids(t).contains(id),
                          "moved " + id);
         });
       }},
      // A later change syncs the conversations folder, so the exported folders come back after a
      // cut while their logs would not, unless the export synced them.
      {"first-start export, then a new conversation",
       [](Store& s, const Fixture&, const Answered& answered) {
         auto made = insert_conversation(s, "after the export", std::nullopt);
         ASSERT_TRUE(made) << made.error().display();
         answered([id = made.value().id](Store& t) {
           return kept_if(conversation_by_id(t, id).has_value(), "created " + id);
         });
       },
       true},
  };
  for (const PowerCutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path run = dir.path() / "run";
    const fs::path images = dir.path() / "images";
    fs::remove_all(run);
    fs::remove_all(images);
    fs::copy(fixture_dir, run, fs::copy_options::recursive);
    // Takes away the fixture's mirror, so that the start finds a database with content beside an
    // empty vault.
    if (c.empty_vault) {
      fs::remove_all(run / "conversations");
      fs::remove_all(run / "issues");
    }
    std::vector<std::pair<size_t, Kept>> answers;  // the syncs done when it was answered
    std::vector<fs::path> cuts;
    {
      // Lives around the store, so that the syncs of the start, of the run and of the clean end
      // are all imaged.
      zor_test::PowerCut cut(run, images);
      {
        Store store = start(run);
        // Notes how many syncs were done at the moment of the answer, which is what later decides
        // the images that must hold it.
        c.run(store, f, [&](Kept kept) { answers.emplace_back(cut.syncs(), std::move(kept)); });
        EXPECT_TRUE(end_vault_mirror(store));
      }
      // Adds a last image once the store is closed. There is therefore one image more than there
      // were syncs, hence the minus one in the trace below.
      cut.image_now();
      cuts = cut.images();
    }
    for (size_t at = 0; at < cuts.size(); ++at) {
      SCOPED_TRACE(fmt::format("power cut after sync {} of {}", at + 1, cuts.size() - 1));
      Store store = start(cuts[at]);
      std::string lost;
      for (const auto& [synced, kept] : answers) {
        // Image number at was taken after sync at + 1. An answer given after 4 syncs is demanded
        // from cuts[3] onward but not from cuts[2], which may predate it.
        if (synced <= at + 1) lost += kept(store);
      }
      EXPECT_EQ(lost, "");
      EXPECT_EQ(mirror_differences(store), "");
    }
  }
}

TEST(VaultCrash, AStartAfterACleanEndReadsNoConversation) {
  zor_test::TempDir dir;
  // The store lives inside the lambda and is closed before the file is tampered with.
  const fs::path meta = [&] {
    Store store = start(dir.path());
    const std::string id = insert_conversation(store, "t", std::nullopt).value().id;
    // The journal exists as soon as the vault has changed something, and end_vault_mirror removes
    // it. Its absence is what lets the next start skip the conversations.
    EXPECT_TRUE(fs::exists(dir.path() / "vault-mirror.pending"));
    EXPECT_TRUE(end_vault_mirror(store));
    return dir.path() / "conversations" / id / "meta.json";
  }();
  EXPECT_FALSE(fs::exists(dir.path() / "vault-mirror.pending"));
  // A file the start would rewrite if it looked at the conversation.
  fs::resize_file(meta, 0);
  { Store store = start(dir.path()); }
  // Still empty: the start neither read nor rewrote it.
  EXPECT_EQ(fs::file_size(meta), 0u);
}

TEST(VaultCrash, AFailedMirrorWriteIsRepairedAtTheNextStartEvenAfterACleanEnd) {
  zor_test::TempDir dir;
  std::string id;
  {
    Store store = start(dir.path());
    id = insert_conversation(store, "t", std::nullopt).value().id;
    ASSERT_TRUE(end_vault_mirror(store));
    // meta.json cannot be replaced while a folder holds its name.
    fs::remove(dir.path() / "conversations" / id / "meta.json");
    // The entry inside makes the folder non-empty, and a rename cannot replace a non-empty folder
    // with a file.
    fs::create_directories(dir.path() / "conversations" / id / "meta.json" / "x");
    EXPECT_FALSE(set_conversation_title(store, id, "new"));
    // After a failed mirror write the end has to fail too. If it passed for clean, the next start
    // would skip the repair.
    EXPECT_FALSE(end_vault_mirror(store));
    // The obstacle goes before the next start, so that the repair can write the file.
    fs::remove_all(dir.path() / "conversations" / id / "meta.json");
  }
  Store store = start(dir.path());
  EXPECT_EQ(mirror_differences(store), "");
  // The repair clears the journal by itself; this store has not been ended.
  EXPECT_FALSE(fs::exists(dir.path() / "vault-mirror.pending"));
}

// Gone from zor.db but not deleted: its folder stays after the repair.
TEST(VaultCrash, AConversationMovedToAnArchiveKeepsItsFolderAfterACrash) {
  zor_test::TempDir dir;
  fs::path folder;
  {
    Store store = start(dir.path());
    const std::string id = insert_conversation(store, "t", std::nullopt).value().id;
    ASSERT_TRUE(add_plain_message(store, id, Author::kUser, "kept"));
    ASSERT_TRUE(set_archived_at(store, id, true));
    auto moved = move_to_archive_db(store, id);
    ASSERT_TRUE(moved) << moved.error().display();
    folder = dir.path() / "conversations" / id;
  }  // no clean end
  { Store store = start(dir.path()); }
  EXPECT_TRUE(fs::exists(folder / "meta.json"));
  // The journal is gone, so the repair ran to its end and kept the folder by decision, not because
  // it never got there.
  EXPECT_FALSE(fs::exists(dir.path() / "vault-mirror.pending"));
}

// SQLite asks the authorizer while it compiles a statement. Denying makes the DETACH fail with
// "not authorized"; everything else goes through, the ATTACH included.
int refuse_detach(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

// An archive that cannot be detached again after its check would stay attached and refuse the
// next one: the repair stops there and keeps the journal for the next start.
TEST(VaultCrash, AnArchiveThatCannotBeDetachedStopsTheRepair) {
  zor_test::TempDir dir;
  fs::path folder;
  {
    Store store = start(dir.path());
    const std::string id = insert_conversation(store, "t", std::nullopt).value().id;
    ASSERT_TRUE(set_archived_at(store, id, true));
    ASSERT_TRUE(move_to_archive_db(store, id));
    folder = dir.path() / "conversations" / id;
  }  // no clean end
  // Opened in separate steps instead of through start(), so that the authorizer is in place before
  // repair_vault_mirror runs.
  auto vault = open_vault(dir.path());
  ASSERT_TRUE(vault);
  auto store = open_store_with_vault(dir.path() / "zor.db", std::move(vault).value());
  ASSERT_TRUE(store) << store.error().display();
  // The connection is held just for this statement and is free again when the repair needs it.
  sqlite3_set_authorizer(store.value().lock_connection()->raw(), refuse_detach, nullptr);
  auto repaired = repair_vault_mirror(store.value());
  sqlite3_set_authorizer(store.value().lock_connection()->raw(), nullptr, nullptr);
  ASSERT_FALSE(repaired.has_value());
  EXPECT_EQ(repaired.error().display(), "sqlite: not authorized");
  // Stopping must not cost anything: the archived conversation's folder is still there, and so is
  // the journal that makes the next start try again.
  EXPECT_TRUE(fs::exists(folder / "meta.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "vault-mirror.pending"));
}

TEST(VaultCrash, ALogCutShortIsCompletedWithoutGluingLines) {
  zor_test::TempDir dir;
  Store store = start(dir.path());
  const std::string id = insert_conversation(store, "t", std::nullopt).value().id;
  const Message first = add_plain_message(store, id, Author::kUser, "one").value();
  const Message second = add_plain_message(store, id, Author::kUser, "two").value();
  const fs::path log = conversation_log_path(*store.vault(), id);
  // The second line cut in the middle of its write.
  const std::string bytes = zor_test::read_file_bytes(log);
  // One past the first line break, where the second record begins. The file is cut to ten bytes of
  // that record with no line break after them, so a plain append would join the next record to the
  // fragment.
  const size_t first_end = bytes.find('\n') + 1;
  fs::resize_file(log, first_end + 10);

  ASSERT_TRUE(complete_conversation_log(*store.vault(), id, messages_of(store, id).value()));
  auto read = read_conversation_folder(*store.vault(), log.parent_path());
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read.value().second, (std::vector<Message>{first, second}));
  // Byte for byte the log from before the cut: the fragment is gone and the second record is there
  // once.
  EXPECT_EQ(zor_test::read_file_bytes(log), bytes);
}

}  // namespace
}  // namespace zor_core::store
