/*
 * Checks the commands that read a conversation back for display: chat lines, messages, tool
 * traces, plan, usage and the current issue. Rows are written straight through the store functions
 * and read through the commands. Replies are compared as parsed JSON, or as raw text where key
 * order or the difference between null and a missing key matters. One test sends its calls through
 * main::invoke_handler with a worker pool of its own, to see on which thread each answer arrives.
 */
#include "commands/conversations/state_views.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conversation_fixture.h"
#include "infra/worker_pool.h"
#include "store/conversations.h"
#include "store/issues.h"
#include "store/messages.h"
#include "store/plan.h"
#include "store/tool_events.h"
#include "store/usage.h"

namespace tarn_agent::commands::conversations {
namespace state_views_test {

namespace store = zor_core::store;
using nlohmann::json;

// Each test starts with an empty conversation that belongs to no project; its id is in conv_.
class StateViews : public ConversationCommandsTest {
 protected:
  // EXPECT and not ASSERT, because a fatal assertion returns from the function and does not
  // compile in a constructor.
  StateViews() {
    auto conversation = store::insert_conversation(db(), "c", std::nullopt);
    EXPECT_TRUE(conversation);
    conv_ = conversation->id;
  }
  // Gives the reply unparsed. If the command is refused, the refusal's text is printed with the
  // failure.
  std::string reply_text(const std::string& name, json args) {
    ipc::CallReply reply = invoke(name, std::move(args));
    EXPECT_EQ(reply.kind, ipc::CallReply::Kind::kValue) << reply.text;
    return reply.text;
  }
  std::string conv_;
};

// The reply with each id replaced by its place in the list ("<1>", ...), so it can be compared
// with a golden file.
std::string with_placeholder_ids(std::string text, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string placeholder = "<" + std::to_string(i + 1) + ">";
    // Searches from the start again after every replacement and ends when the id no longer occurs.
    // With ids A and B, "A B A" becomes "<1> <2> <1>". An id must not be empty, since an empty
    // text is found every time and the loop would not end.
    for (auto at = text.find(ids[i]); at != std::string::npos; at = text.find(ids[i])) {
      text.replace(at, ids[i].size(), placeholder);
    }
  }
  return text;
}

TEST_F(StateViews, ChatLinesNameTheirAuthorAndLeaveOutAMissingModel) {
  auto asked = store::add_plain_message(db(), conv_, store::Author::kUser, "ファイルを読んで");
  ASSERT_TRUE(asked);
  auto call = store::insert_tool_event(db(), conv_, "read_file", asked->id, std::nullopt);
  ASSERT_TRUE(call);
  ASSERT_TRUE(store::insert_tool_trace(db(), conv_, *call, "{}", "boom", true));
  ASSERT_TRUE(store::insert_tool_event(db(), conv_, "list_dir", asked->id, *call));  // a child
  ASSERT_TRUE(store::insert_error_event(db(), conv_, "llm: transport: timeout"));
  auto answer = store::add_message(db(), conv_, store::Author::kAssistant, "読みました", "glm-5.2");
  ASSERT_TRUE(answer);
  auto rows = store::chat_rows_of(db(), conv_);
  ASSERT_TRUE(rows);
  // Five lines were stored, but the child call is left out: the question, the read_file call, the
  // error and the answer remain.
  ASSERT_EQ(rows->size(), 4u);
  std::vector<std::string> ids;
  for (const auto& row : *rows) ids.push_back(row.id);
  // The reply has no newline at the end but the golden file does. Its path is relative, so the
  // test depends on the folder it is run from.
  EXPECT_EQ(with_placeholder_ids(reply_text("load_chat", {{"convId", conv_}}), ids) + "\n",
            zor_test::read_file_bytes("fixtures/load_chat.json"));

  // Messages only, with the same keys.
  EXPECT_EQ(reply_text("load_messages", {{"convId", conv_}}),
            R"([{"id":")" + asked->id + R"(","author":"user","text":"ファイルを読んで"},)" +
                R"({"id":")" + answer->id +
                R"(","author":"assistant","text":"読みました","model":"glm-5.2"}])");
  // The child call is listed under its parent only, with empty args for its missing trace.
  json children = value_of("load_child_traces", {{"convId", conv_}, {"parentId", *call}});
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]["name"], "list_dir");
  // The child has no trace row, so its args are an empty string, not null or a missing key.
  EXPECT_EQ(children[0]["args"], "");
  EXPECT_EQ(children[0]["failed"], false);
  // A failed call's trace does not say that it failed.
  json trace = value_of("load_tool_trace", {{"convId", conv_}, {"id", *call}});
  EXPECT_EQ(trace["name"], "read_file");
  EXPECT_EQ(trace["output"], "boom");
  EXPECT_FALSE(trace.contains("failed"));
}

// What the transcript shows of each call after a reload: whether it ran, was refused by the user
// or failed; a call that never ended (the turn was stopped) has no status.
TEST_F(StateViews, ChatLinesOfToolCallsCarryHowTheCallEnded) {
  // An empty trace stands for a call that never ended, and an empty want for a line without a
  // status key.
  struct Call {
    const char* name;
    std::optional<std::pair<std::string, bool>> trace;  // output, failed
    std::optional<std::string> want;
  };
  // The status is worked out from what the trace holds, an output and a failed flag. The refusal
  // sentence together with the flag gives "refused", any other output with the flag "failed", and
  // no flag "done".
  const std::vector<Call> calls = {
      {"write_file", std::pair{std::string("書き込みました"), false}, "done"},
      {"exec", std::pair{std::string("ユーザーが実行を承認しませんでした"), true}, "refused"},
      {"read_file", std::pair{std::string("指定のパスが見つかりません"), true}, "failed"},
      // The refusal's text from a call that did not fail is what the tool answered.
      {"echo", std::pair{std::string("ユーザーが実行を承認しませんでした"), false}, "done"},
      {"list_dir", std::nullopt, std::nullopt},
  };
  for (const Call& c : calls) {
    // Stored without a parent call, so each one appears as a line of its own in the chat.
    auto event = store::insert_tool_event(db(), conv_, c.name, std::nullopt, std::nullopt);
    ASSERT_TRUE(event);
    if (c.trace) {
      ASSERT_TRUE(
          store::insert_tool_trace(db(), conv_, *event, "{}", c.trace->first, c.trace->second));
    }
  }
  json rows = value_of("load_chat", {{"convId", conv_}});
  ASSERT_EQ(rows.size(), calls.size());
  // Lines come back in the order they were stored, so index i pairs each line with its case.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].name);
    EXPECT_EQ(rows[i]["text"], calls[i].name);
    if (calls[i].want) {
      EXPECT_EQ(rows[i]["status"], *calls[i].want);
    } else {
      EXPECT_FALSE(rows[i].contains("status"));
    }
  }
}

// The page reads a long history newest page first, then back from the oldest row it has; a
// caller that names no page gets every row.
TEST_F(StateViews, ChatLinesComeInPagesBackFromTheNewest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto m = store::add_plain_message(db(), conv_, store::Author::kUser, std::to_string(i));
    ASSERT_TRUE(m);
    ids.push_back(m->id);
  }
  auto ids_of = [](const json& rows) {
    std::vector<std::string> out;
    for (const json& row : rows) out.push_back(row["id"]);
    return out;
  };
  EXPECT_EQ(ids_of(value_of("load_chat", {{"convId", conv_}})), ids);
  // An explicit null for before or limit means the same as leaving it out.
  EXPECT_EQ(
      ids_of(value_of("load_chat", {{"convId", conv_}, {"before", nullptr}, {"limit", nullptr}})),
      ids);
  // The limit counts from the newest end, but the rows inside a page stay oldest first: of 0 to 4,
  // a limit of 2 gives 3, 4.
  EXPECT_EQ(ids_of(value_of("load_chat", {{"convId", conv_}, {"limit", 2}})),
            (std::vector<std::string>{ids[3], ids[4]}));
  // The row named by before is not part of the page: before 3 gives 1, 2. The next call, before 1,
  // finds only row 0 and returns a short page, and before 0 returns an empty one.
  EXPECT_EQ(ids_of(value_of("load_chat", {{"convId", conv_}, {"before", ids[3]}, {"limit", 2}})),
            (std::vector<std::string>{ids[1], ids[2]}));
  EXPECT_EQ(ids_of(value_of("load_chat", {{"convId", conv_}, {"before", ids[1]}, {"limit", 2}})),
            (std::vector<std::string>{ids[0]}));
  EXPECT_EQ(reply_text("load_chat", {{"convId", conv_}, {"before", ids[0]}, {"limit", 2}}), "[]");

  // A negative number, a number sent as text and a fraction are each refused with a reason of
  // their own, not rounded or converted.
  const std::vector<std::pair<json, std::string>> refused = {
      {-1, "invalid value: integer `-1`, expected u32"},
      {"2", "invalid type: string \"2\", expected u32"},
      {2.5, "invalid type: floating point `2.5`, expected u32"},
  };
  for (const auto& [limit, reason] : refused) {
    EXPECT_EQ(rejection_of("load_chat", {{"convId", conv_}, {"limit", limit}}),
              "invalid args `limit` for command `load_chat`: " + reason);
  }
  EXPECT_EQ(rejection_of("load_chat", {{"convId", conv_}, {"before", 3}}),
            "invalid args `before` for command `load_chat`: invalid type: integer `3`, expected a "
            "string");
}

// The window's thread sends a conversation's load set: the history goes to a worker, the small
// reads answer on the thread itself. A history still being read (held here, on its way out,
// until the plan has answered) does not hold up the plan's answer.
TEST_F(StateViews, ThePlanAnswersWhileTheHistoryIsStillBeingRead) {
  ASSERT_TRUE(store::add_plain_message(db(), conv_, store::Author::kUser, "長い履歴"));
  ASSERT_TRUE(store::upsert_plan_state(db(), conv_, "goal", {"a"}, {false}));
  infra::WorkerPool workers{1};
  // The test's own thread plays the window's thread, so comparing ids shows where a reply was
  // sent.
  const std::thread::id window = std::this_thread::get_id();
  std::latch plan_answered(1);
  std::atomic<bool> plan_first{false};
  struct LoadAnswer {
    bool on_window_thread;
    bool after_plan;
    ipc::CallReply reply;
  };
  std::promise<LoadAnswer> load_answer;
  // The callback runs on whichever thread sends the reply and uses locals of this test by
  // reference, so the test has to wait for load_answer before it returns.
  ipc::Call load{"load_chat", json{{"convId", conv_}, {"limit", 50}}, app(),
                 ipc::ReplySender([&](ipc::CallReply r) {
                   const bool here = std::this_thread::get_id() == window;
                   // Held only off the window's thread: there it would hold the plan for good.
                   if (!here) plan_answered.wait();
                   load_answer.set_value({here, plan_first.load(), std::move(r)});
                 })};
  ASSERT_TRUE(main::invoke_handler(load, workers, state()));

  std::optional<ipc::CallReply> plan;
  ipc::Call plan_call{"get_plan_state", json{{"convId", conv_}}, app(),
                      ipc::ReplySender([&](ipc::CallReply r) { plan = std::move(r); })};
  // Answers before invoke_handler returns, on this same thread, so plan needs no lock. EXPECT lets
  // the test go on to release the waiting worker.
  EXPECT_TRUE(main::invoke_handler(plan_call, workers, state()));
  // Has to be set before the count down: the worker reads it as soon as the latch opens and would
  // otherwise see false.
  plan_first = plan.has_value();
  // Comes before the ASSERT below, which could otherwise leave the test while the worker still
  // waits on the latch.
  plan_answered.count_down();
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->text, R"({"goal":"goal","steps":["a"],"done":[false]})");

  LoadAnswer answer = load_answer.get_future().get();
  EXPECT_FALSE(answer.on_window_thread);
  EXPECT_TRUE(answer.after_plan);
  ASSERT_EQ(answer.reply.kind, ipc::CallReply::Kind::kValue) << answer.reply.text;
  EXPECT_NE(answer.reply.text.find("長い履歴"), std::string::npos);
}

TEST_F(StateViews, MissingRecordsAreNullAndListsOfUnknownConversationsEmpty) {
  const std::string unknown = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  for (const char* name : {"get_current_issue", "get_plan_state", "get_usage_state"}) {
    EXPECT_EQ(reply_text(name, {{"convId", conv_}}), "null") << name;
  }
  auto other = store::insert_conversation(db(), "o", std::nullopt);
  ASSERT_TRUE(other);
  auto call = store::insert_tool_event(db(), other->id, "read_file", std::nullopt, std::nullopt);
  ASSERT_TRUE(call);
  ASSERT_TRUE(store::insert_tool_trace(db(), other->id, *call, "{}", "x", false));
  // The trace exists, but under the other conversation. An id alone is not enough: the
  // conversation has to match too.
  EXPECT_EQ(reply_text("load_tool_trace", {{"convId", conv_}, {"id", *call}}), "null");
  EXPECT_EQ(reply_text("load_chat", {{"convId", unknown}}), "[]");
  EXPECT_EQ(reply_text("load_messages", {{"convId", unknown}}), "[]");
  EXPECT_EQ(reply_text("load_child_traces", {{"convId", unknown}, {"parentId", *call}}), "[]");
}

TEST_F(StateViews, UsageKeepsAMissingCachedCountAsNull) {
  // The values are prompt, completion, total, cached and baseline tokens by position, with 100 +
  // 20 = 120 as the total.
  ASSERT_TRUE(store::upsert_usage_state(db(), conv_, {100, 20, 120, std::nullopt, 90}));
  // The missing count stays in the reply as null, whereas a chat line without a model drops the
  // key.
  EXPECT_EQ(reply_text("get_usage_state", {{"convId", conv_}}),
            R"({"prompt_tokens":100,"completion_tokens":20,"total_tokens":120,)"
            R"("cached_tokens":null,"baseline_prompt_tokens":90})");
  // Steps and done flags are paired by position, so both lists need the same length and order.
  ASSERT_TRUE(store::upsert_plan_state(db(), conv_, "goal", {"a", "b"}, {true, false}));
  EXPECT_EQ(reply_text("get_plan_state", {{"convId", conv_}}),
            R"({"goal":"goal","steps":["a","b"],"done":[true,false]})");
}

TEST_F(StateViews, IssuesAreRenamedToAnyTitleAndDeleted) {
  auto issue = store::insert_issue(db(), "topic", std::nullopt);
  ASSERT_TRUE(issue);
  ASSERT_TRUE(store::set_current_issue(db(), conv_, issue->id));
  // An empty title is accepted and stored as it is, as the next reply shows.
  EXPECT_EQ(reply_text("update_issue", {{"issueId", issue->id}, {"title", ""}}), "null");
  EXPECT_EQ(reply_text("get_current_issue", {{"convId", conv_}}),
            R"({"id":")" + issue->id + R"(","title":"","summary":""})");
  EXPECT_EQ(reply_text("delete_issue", {{"issueId", issue->id}}), "null");
  // The conversation had this issue as its current one; after the delete it reads as having none,
  // without a separate call to clear it.
  EXPECT_EQ(reply_text("get_current_issue", {{"convId", conv_}}), "null");
  EXPECT_EQ(rejection_of("update_issue", {{"issueId", issue->id}, {"title", "t"}}),
            "not found: issue " + issue->id);
}

}  // namespace state_views_test
}  // namespace tarn_agent::commands::conversations
