#include "session/partial_answer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "llm/openai_compat.h"
#include "power_cut.h"
#include "session/event_sinks.h"
#include "session/turn_outcome.h"
#include "session/turn_result.h"
#include "session/turn_run.h"
#include "session_fixture.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "support/fake_llm_client.h"
#include "support/fake_provider_process.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace tarn_agent::session {
namespace partial_answer_test {

namespace fs = std::filesystem;
using std::chrono::seconds;
using zor_core::log::Level;

class PartialAnswerFile : public testing::SessionFixture {
 protected:
  fs::path folder() const { return partial_answers_dir(paths_.vault_dir()); }
  fs::path file() const { return folder() / (conv_id_ + "." + answer_id_); }
  std::shared_ptr<PartialAnswer> partial_answer(const zor_core::time::Clock& clock) {
    return std::make_shared<PartialAnswer>(folder(), conv_id_, answer_id_, "m1", clock);
  }
  // What the folder holds, links and all, by name.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder(), error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Starts a turn of "go" against the provider's script; the caller waits for its end.
  void start_turn(zor_test::FakeProviderProcess& provider) {
    auto made = zor_core::llm::new_openai_client(
        zor_core::llm::LlmConfig{provider.base_url(), "key", "m1", false});
    ASSERT_TRUE(made.has_value());
    std::shared_ptr<const zor_core::llm::OpenAiCompatClient> client = made.value();
    ASSERT_TRUE(state_.sessions.map
                    .start_turn(
                        conv_id_, "go",
                        [this, client] {
                          return SessionContext{app_,
                                                services_,
                                                client,
                                                conv_id_,
                                                settings_,
                                                nullptr,
                                                configured_context_window,
                                                nullptr};
                        },
                        run_session_turn)
                    .has_value());
  }
  void wait_until_idle() {
    while (!state_.sessions.map.busy_conversations().empty()) std::this_thread::yield();
  }
  static void release(zor_test::FakeProviderProcess& provider) {
    httplib::Client control("127.0.0.1", provider.port());
    auto released = control.Post("/__release");
    ASSERT_TRUE(released && released->status == 200);
  }

  const std::string answer_id_ = zor_core::store::new_id(*store_);
  infra::settings::Settings settings_;
  std::string kept() const {
    return fs::exists(file()) ? zor_test::read_file_bytes(file()) : std::string("(none)");
  }
  // "kind|role|text|model" per chat row, oldest first.
  static std::vector<std::string> chat(zor_core::store::Store& store, const std::string& conv_id) {
    std::vector<std::string> out;
    auto rows = zor_core::store::chat_rows_of(store, conv_id);
    EXPECT_TRUE(rows.has_value());
    for (const auto& r : rows.value_or(std::vector<zor_core::store::ChatRow>{})) {
      out.push_back(r.kind + "|" + r.role + "|" + r.text + "|" + r.model.value_or(""));
    }
    return out;
  }
};

// The text is on disk from the first piece on, then again once two seconds have passed by the
// store's clock: never more often, whatever the number of pieces.
TEST_F(PartialAnswerFile, IsWrittenAtTheFirstPieceThenAtMostEveryTwoSeconds) {
  zor_test::ManualClock clock;
  auto reply = std::make_shared<ReplyBuffer>();
  auto partial = partial_answer(clock);
  auto on_token = token_sink(TokenSinkContext{app_, conv_id_, reply, partial});
  on_token("一");
  EXPECT_EQ(kept(), "m1\n一");
  clock.advance(seconds(1));
  on_token("二");
  EXPECT_EQ(kept(), "m1\n一");
  clock.advance(std::chrono::milliseconds(999));
  on_token("三");
  EXPECT_EQ(kept(), "m1\n一");
  clock.advance(std::chrono::milliseconds(1));
  on_token("四\n");
  EXPECT_EQ(kept(), "m1\n一二三四\n");
  EXPECT_EQ(events().size(), 4u);  // every piece still reaches the page at once
  partial->finish();
  EXPECT_FALSE(fs::exists(file()));
}

// A process killed mid-answer leaves its file; the next start stores the text as the answer,
// marked as cut off, exactly once.
TEST_F(PartialAnswerFile, NextStartStoresWhatAKilledProcessStreamedMarkedAsInterrupted) {
  zor_test::ManualClock clock;
  auto reply = std::make_shared<ReplyBuffer>();
  {
    auto partial = partial_answer(clock);
    auto on_token = token_sink(TokenSinkContext{app_, conv_id_, reply, partial});
    on_token("十九の文の");
    clock.advance(seconds(2));
    on_token("途中まで");
    // Dropped without the turn's end: what kill -9 leaves behind.
  }
  zor_core::store::Store reopened = zor_test::open_test_store(dir_.path());
  EXPECT_EQ(recover_partial_answers(reopened, paths_.vault_dir()), 1u);
  EXPECT_EQ(chat(reopened, conv_id_),
            (std::vector<std::string>{"message|user|hi|", "message|assistant|十九の文の途中まで|m1",
                                      "error||前回の終了時に中断されました|"}));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(recover_partial_answers(reopened, paths_.vault_dir()), 0u);
  EXPECT_EQ(chat(reopened, conv_id_).size(), 3u);
}

TEST_F(PartialAnswerFile, RecoveryDropsTheFileOfAConversationThatIsGoneAndKeepsOneOnAStoreError) {
  zor_test::TempDir vault;
  vault.write("partial-answers/01ARZ3NDEKTSV4RRFFQ69G5FAV", "m1\ngone");
  // Long enough to need new pages, which a full database refuses.
  const std::string long_text(64 * 1024, 'k');
  vault.write(std::string("partial-answers/") + conv_id_, "m1\n" + long_text);
  vault.write("partial-answers/not an id", "m1\nignored");
  zor_test::fill_database(*store_);
  EXPECT_EQ(recover_partial_answers(*store_, vault.path()), 0u);
  zor_test::unfill_database(*store_);
  EXPECT_FALSE(fs::exists(vault.path() / "partial-answers/01ARZ3NDEKTSV4RRFFQ69G5FAV"));
  EXPECT_TRUE(fs::exists(vault.path() / "partial-answers" / conv_id_));
  EXPECT_EQ(recover_partial_answers(*store_, vault.path()), 1u);
  EXPECT_EQ(chat(*store_, conv_id_).at(1), "message|assistant|" + long_text + "|m1");
  EXPECT_TRUE(fs::exists(vault.path() / "partial-answers/not an id"));
}

// Copies the store and the vault's files as they are on disk at this moment.
void copy_disk_state(const fs::path& db_dir, const fs::path& vault_dir, const fs::path& to) {
  for (const char* name : {"zor.db", "zor.db-wal"}) {
    if (fs::exists(db_dir / name)) fs::copy_file(db_dir / name, to / name);
  }
  if (fs::exists(partial_answers_dir(vault_dir))) {
    fs::copy(partial_answers_dir(vault_dir), partial_answers_dir(to), fs::copy_options::recursive);
  }
}

// A real turn: while the answer is held mid-stream the disk already has what was shown, so a
// kill at that moment loses nothing; a turn that ends leaves no file behind.
TEST_F(PartialAnswerFile, ARunningTurnKeepsItsStreamedTextOnDiskUntilItEnds) {
  zor_test::FakeProviderProcess provider;
  ASSERT_TRUE(provider.set_script(R"({"replies":[
    {"events":[{"text":"途中の"},{"gate":true},{"text":"答え"},{"finish_reason":"stop"}]}]})"));
  start_turn(provider);
  app_->wait_for("chat:token");
  zor_test::TempDir killed;
  copy_disk_state(dir_.path(), paths_.vault_dir(), killed.path());

  release(provider);
  app_->wait_for("chat:done");
  wait_until_idle();
  EXPECT_EQ(entries(), std::vector<std::string>{});
  EXPECT_EQ(recover_partial_answers(*store_, paths_.vault_dir()), 0u);

  zor_core::store::Store after_kill = zor_test::open_test_store(killed.path());
  EXPECT_EQ(recover_partial_answers(after_kill, killed.path()), 1u);
  auto rows = chat(after_kill, conv_id_);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], "message|user|go|");
  EXPECT_EQ(rows[2], "message|assistant|途中の|m1");
  EXPECT_EQ(rows[3], "error||前回の終了時に中断されました|");
}

// Every event on the folder (and the entries in it) from its making on: an open, a read, a
// change or a removal of what a link in the vault names shows here.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS), 0);
  }
  ~FolderWatch() { ::close(fd_); }
  size_t events() const {
    alignas(inotify_event) char buffer[4096];
    size_t seen = 0;
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return seen;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++seen;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

// Writes the file whole, its parent folders made.
void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

constexpr std::string_view kOtherId = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
const std::string kInterrupted = "error||前回の終了時に中断されました|";

struct RecoveryCase {
  const char* name;
  // Lays out the vault's folder `folder` (absent until made); `outside` is a folder of the user's
  // beside the vault, `file` a name the fixture's conversation is read under (the conversation id
  // alone, as an older build named it).
  std::function<void(const fs::path& folder, const fs::path& outside, const std::string& file)>
      lay_out;
  std::vector<std::string> want_rows;  // the chat rows after the request
  std::vector<std::string> want_left;  // what stays in the folder
};
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class PartialAnswerRecovery : public PartialAnswerFile,
                              public ::testing::WithParamInterface<RecoveryCase> {};

// What a repository may put in a working-folder vault: nothing outside the vault is read,
// changed or removed, nothing but a regular file of the folder is read, and only such a file is
// removed; the start never waits.
TEST_P(PartialAnswerRecovery, ReadsOnlyRegularFilesOfTheFolderItself) {
  const RecoveryCase& c = GetParam();
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  for (const char* name : {"secret", "deploy", "config", "notes", "LICENSE"}) {
    put(outside / name, std::string("TOKEN of ") + name);
  }
  put(outside / conv_id_, "m1\nTOKEN in a file");
  c.lay_out(folder(), outside, conv_id_);
  const std::vector<std::string> left = [&] {
    std::vector<std::string> want;
    for (const std::string& name : c.want_left) want.push_back(name == "FILE" ? conv_id_ : name);
    std::sort(want.begin(), want.end());
    return want;
  }();
  FolderWatch watch(outside);

  recover_partial_answers(*store_, paths_.vault_dir());

  std::vector<std::string> want_rows{"message|user|hi|"};
  want_rows.insert(want_rows.end(), c.want_rows.begin(), c.want_rows.end());
  EXPECT_EQ(watch.events(), 0u);
  EXPECT_EQ(chat(*store_, conv_id_), want_rows);
  EXPECT_EQ(entries(), left);
  for (const char* name : {"secret", "deploy", "config", "notes", "LICENSE"}) {
    EXPECT_EQ(zor_test::read_file_bytes(outside / name), std::string("TOKEN of ") + name);
  }
}

void real_folder(const fs::path& folder) { fs::create_directories(folder); }

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialAnswerRecovery,
    ::testing::Values(
        RecoveryCase{"LinkToAnOutsideFile",
                     [](const fs::path& folder, const fs::path& outside, const std::string& file) {
                       real_folder(folder);
                       fs::create_symlink(outside / "secret", folder / file);
                     },
                     {},
                     {"FILE"}},
        RecoveryCase{"FolderIsALinkToAFolderOfIdLikeNames",
                     [](const fs::path& folder, const fs::path& outside, const std::string&) {
                       fs::create_directories(folder.parent_path());
                       fs::create_directory_symlink(outside, folder);
                     },
                     {},
                     // Listed through the link: the outside folder's names, all still there.
                     {"FILE", "LICENSE", "config", "deploy", "notes", "secret"}},
        RecoveryCase{"Fifo",
                     [](const fs::path& folder, const fs::path&, const std::string& file) {
                       real_folder(folder);
                       ASSERT_EQ(::mkfifo((folder / file).c_str(), 0600), 0);
                     },
                     {},
                     {"FILE"}},
        RecoveryCase{"LargerThanAnyAnswerWritten",
                     [](const fs::path& folder, const fs::path&, const std::string& file) {
                       put(folder / file, "m1\n");
                       fs::resize_file(folder / file, kPartialAnswerMaxBytes + 1);
                     },
                     {},
                     {"FILE"}},
        RecoveryCase{"InvalidUtf8AndNulAreCleaned",
                     [](const fs::path& folder, const fs::path&, const std::string& file) {
                       put(folder / file, std::string("m\xff"
                                                      "1\nab\xff\0cd\xe3\x81",
                                                      13));
                     },
                     {"message|assistant|ab\uFFFDcd\uFFFD|m\uFFFD1", kInterrupted},
                     {}},
        RecoveryCase{"IdLikeNameWithoutAConversationIsRemoved",
                     [](const fs::path& folder, const fs::path&, const std::string&) {
                       put(folder / (std::string(kOtherId) + "." + std::string(kOtherId)),
                           "m1\ngone");
                     },
                     {},
                     {}},
        RecoveryCase{"NoTextStreamedLeavesTheRowOnly",
                     [](const fs::path& folder, const fs::path&, const std::string& file) {
                       put(folder / file, "m1\n");
                     },
                     {kInterrupted},
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PartialAnswerFile, WritesNoMoreThanRecoveryReads) {
  zor_test::ManualClock clock;
  auto partial = partial_answer(clock);
  // Cut on a character: "あ" is three bytes.
  std::string text;
  while (text.size() < kPartialAnswerMaxBytes) text += "あ";
  partial->write(text);
  const std::string written = kept();
  EXPECT_LE(written.size(), kPartialAnswerMaxBytes);
  EXPECT_GT(written.size(), kPartialAnswerMaxBytes - 3);
  EXPECT_TRUE(zor_core::text::is_valid_utf8(written));
  EXPECT_EQ(recover_partial_answers(*store_, paths_.vault_dir()), 1u);
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// The answer's commit and the file's removal are two writes: a power cut at any sync between
// them, or before or after, leaves the answer once, never twice.
TEST_F(PartialAnswerFile, APowerCutAtAnySyncOfAStoredAnswerLeavesItOnce) {
  zor_test::ManualClock clock;
  ReplyBuffer reply;
  auto partial = partial_answer(clock);
  partial->begin();
  reply.append("途中まで");
  partial->write(reply.snapshot());
  const fs::path vault = fs::relative(paths_.vault_dir(), dir_.path());
  zor_test::TempDir images;
  std::vector<fs::path> cuts;
  {
    zor_test::PowerCut cut(dir_.path(), images.path() / "cuts");
    const zor_core::agent::TurnState turn_state =
        zor_core::agent::turn_state_new(zor_core::agent::agent_core_new(
            *store_, *zor_test::FakeLlmClient::from_script(R"({"replies":[]})")));
    handle_turn_result(
        *app_, services_, conv_id_,
        zor_core::agent::TurnOutcome{"途中まで書いた答え", std::nullopt, std::nullopt}, turn_state,
        reply, "m1", partial.get());
    partial->finish();
    cut.image_now();
    cuts = cut.images();
  }
  size_t stored_and_left = 0;
  for (size_t at = 0; at < cuts.size(); ++at) {
    SCOPED_TRACE("power cut after sync " + std::to_string(at + 1));
    zor_core::store::Store after = zor_test::open_test_store(cuts[at]);
    const fs::path file = partial_answers_dir(cuts[at] / vault) / partial->file_name();
    if (fs::exists(file) && zor_core::store::message_exists(after, answer_id_).value()) {
      ++stored_and_left;
    }
    recover_partial_answers(after, cuts[at] / vault);
    std::vector<std::string> answers;
    for (const auto& row : chat(after, conv_id_)) {
      if (row.starts_with("message|assistant|")) answers.push_back(row);
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0] == "message|assistant|途中まで書いた答え|m1" ||
                answers[0] == "message|assistant|途中まで|m1")
        << answers[0];
  }
  EXPECT_GT(stored_and_left, 0u);  // the cut between the two was among them
  EXPECT_FALSE(fs::exists(file()));
}

// The disk fills mid-answer. A file size limit stands in for it: every write past the few bytes
// the first piece took fails, the store's and the partial answer's alike, while a removal still
// works. The next start, with room, has what was on disk and says the answer was cut off.
TEST_F(PartialAnswerFile, AnAnswerTheFullDiskRefusedIsRestoredAtTheNextStart) {
  zor_test::FakeProviderProcess provider;
  ASSERT_TRUE(provider.set_script(R"({"replies":[
    {"events":[{"text":"途中の"},{"gate":true},{"text":"答え"},{"finish_reason":"stop"}]}]})"));
  start_turn(provider);
  app_->wait_for("chat:token");
  rlimit room{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &room), 0);
  const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
  rlimit full = room;
  full.rlim_cur = std::string("m1\n途中の").size() + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  release(provider);
  wait_until_idle();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &room), 0);
  std::signal(SIGXFSZ, ignored);
  ASSERT_EQ(events().back().rfind("chat:error ", 0), 0u) << events().back();

  EXPECT_EQ(recover_partial_answers(*store_, paths_.vault_dir()), 1u);
  auto rows = chat(*store_, conv_id_);
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[1], "message|user|go|");
  EXPECT_EQ(rows[rows.size() - 2], "message|assistant|途中の|m1");
  EXPECT_EQ(rows.back(), kInterrupted);
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// Deleted while its answer streams: the turn ends as a stopped one, quietly.
TEST_F(PartialAnswerFile, AConversationDeletedDuringItsTurnEndsItAsStopped) {
  zor_test::FakeProviderProcess provider;
  ASSERT_TRUE(provider.set_script(R"({"replies":[
    {"events":[{"text":"途中の"},{"gate":true},{"text":"答え"},{"finish_reason":"stop"}]}]})"));
  start_turn(provider);
  app_->wait_for("chat:token");
  zor_test::LogCapture logs;
  ASSERT_TRUE(zor_core::store::delete_conversation_cascade(*store_, conv_id_));
  release(provider);
  wait_until_idle();
  EXPECT_EQ(events().back(), "chat:done {\"conv_id\":\"" + conv_id_ + "\",\"usage\":null}");
  for (const auto& e : events()) EXPECT_FALSE(e.starts_with("chat:error")) << e;
  for (const auto& n : app_->notifications()) EXPECT_NE(n.title, kNotifyErrorTitle);
  EXPECT_EQ(logs.count(Level::kError), 0u);
  EXPECT_EQ(logs.count(Level::kWarn), 0u);
  EXPECT_EQ(logs.count(Level::kInfo, kAnswerDroppedConversationGone), 1u);
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

}  // namespace partial_answer_test
}  // namespace tarn_agent::session
