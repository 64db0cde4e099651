#include "session/partial_answer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "llm/openai_compat.h"
#include "session/event_sinks.h"
#include "session/turn_run.h"
#include "session_fixture.h"
#include "store/conversations.h"
#include "store/messages.h"
#include "support/fake_provider_process.h"
#include "support/manual_clock.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace tarn_agent::session {
namespace partial_answer_test {

namespace fs = std::filesystem;
using std::chrono::seconds;

class PartialAnswerFile : public testing::SessionFixture {
 protected:
  fs::path folder() const { return partial_answers_dir(paths_.vault_dir()); }
  fs::path file() const { return folder() / conv_id_; }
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
  auto partial = std::make_shared<PartialAnswer>(folder(), conv_id_, "m1", clock);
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
    auto partial = std::make_shared<PartialAnswer>(folder(), conv_id_, "m1", clock);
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
  auto made = zor_core::llm::new_openai_client(
      zor_core::llm::LlmConfig{provider.base_url(), "key", "m1", false});
  ASSERT_TRUE(made.has_value());
  std::shared_ptr<const zor_core::llm::OpenAiCompatClient> client = made.value();
  infra::settings::Settings settings;
  ASSERT_TRUE(state_.sessions.map
                  .start_turn(
                      conv_id_, "go",
                      [&] {
                        return SessionContext{app_,
                                              services_,
                                              client,
                                              conv_id_,
                                              settings,
                                              nullptr,
                                              configured_context_window,
                                              nullptr};
                      },
                      run_session_turn)
                  .has_value());
  app_->wait_for("chat:token");
  zor_test::TempDir killed;
  copy_disk_state(dir_.path(), paths_.vault_dir(), killed.path());

  httplib::Client control("127.0.0.1", provider.port());
  auto released = control.Post("/__release");
  ASSERT_TRUE(released && released->status == 200);
  app_->wait_for("chat:done");
  while (!state_.sessions.map.busy_conversations().empty()) std::this_thread::yield();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(recover_partial_answers(*store_, paths_.vault_dir()), 0u);

  zor_core::store::Store after_kill = zor_test::open_test_store(killed.path());
  EXPECT_EQ(recover_partial_answers(after_kill, killed.path()), 1u);
  auto rows = chat(after_kill, conv_id_);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], "message|user|go|");
  EXPECT_EQ(rows[2], "message|assistant|途中の|m1");
  EXPECT_EQ(rows[3], "error||前回の終了時に中断されました|");
}

}  // namespace partial_answer_test
}  // namespace tarn_agent::session
