/*
 * Pins the exact JSON text that `reply_text` writes for the records sent to the page. Whole
 * strings are compared, so key order, escaping, and the choice between writing null and leaving a
 * key out are all part of the contract. The tests build records by position, which makes them
 * depend on the order in which the members are declared. The last test goes the other way and
 * reads web search results from JSON text, checking error messages down to the column.
 */
#include "ipc/replies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "infra/web/brave_web.h"
#include "util/json/text_reader.h"

namespace tarn_agent::ipc {
namespace replies_test {

namespace store = zor_core::store;

// An absent model drops its key, whereas the other records here write null for an absent value.
// Quotes and newlines are escaped, and text outside ASCII stays as it is.
TEST(ReplyRecords, MessageReplyLeavesOutAnAbsentModelOnly) {
  EXPECT_EQ(reply_text(MessageReply{"m1", "user", "a\"b\n日本", std::nullopt, std::nullopt}),
            R"({"id":"m1","author":"user","text":"a\"b\n日本"})");
  EXPECT_EQ(reply_text(MessageReply{"m2", "assistant", "x", "glm-5.2", std::nullopt}),
            R"({"id":"m2","author":"assistant","text":"x","model":"glm-5.2"})");
}

TEST(ReplyRecords, SkillEntryKeysComeNameDescriptionPath) {
  EXPECT_EQ(reply_text(SkillEntry{"n", "d", "/s/SKILL.md"}),
            R"({"name":"n","description":"d","path":"/s/SKILL.md"})");
}

TEST(ReplyRecords, TaskReplyWritesEmptyTextsAndNulls) {
  // An empty text stays `""` and an absent value becomes null, so the page can tell them apart.
  // Times are copied as given: `run_at` keeps its +09:00 offset although `next_run_at` names the
  // same instant in UTC.
  TaskReply once{"t1", "朝", "prompt",     "p", "once",       "2030-01-01T09:00:00+09:00",
                 "",   true, std::nullopt, "",  std::nullopt, "2030-01-01T00:00:00+00:00"};
  EXPECT_EQ(reply_text(once),
            R"({"id":"t1","title":"朝","kind":"prompt","payload":"p","schedule":"once",)"
            R"("run_at":"2030-01-01T09:00:00+09:00","cron":"","enabled":true,"project_id":null,)"
            R"("cwd":"","last_run_at":null,"next_run_at":"2030-01-01T00:00:00+00:00"})");
}

// The text has just enough digits to read back as the same double, so 10/3 needs 17 of them. Whole
// numbers keep `.0`, very large ones take an exponent instead, and NaN and infinity become null
// because JSON has no number for them.
TEST(ReplyRecords, AvgRoundsIsTheShortestTextWithAFraction) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {3.0, "3.0"},
      {2.5, "2.5"},
      {10.0 / 3.0, "3.3333333333333335"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(avg_rounds_text(value), text);
    // `std::stod` throws on `null`, so the way back is tried for finite values only.
    if (std::isfinite(value)) {
      EXPECT_EQ(std::stod(avg_rounds_text(value)), value);
    }
  }
}

TEST(ReplyRecords, RoundStatsWithRecentRows) {
  // The writer copies the figures without checking them against each other: two responses are
  // claimed, yet `recent` has one row.
  store::RoundStats stats{2, 5, 2.5, 3, 2, {{7, 3, 50, "2026-01-02T00:00:00Z"}}};
  EXPECT_EQ(reply_text(stats),
            R"({"response_count":2,"total_rounds":5,"avg_rounds":2.5,"max_rounds_used":3,)"
            R"("min_rounds_used":2,"recent":[{"id":7,"rounds_used":3,"max_rounds":50,)"
            R"("created_at":"2026-01-02T00:00:00Z"}]})");
}

TEST(ReplyRecords, OptionalAndListWriters) {
  EXPECT_EQ(reply_text(std::optional<store::UsageState>()), "null");
  store::UsageState usage;
  // The members left unset are written as null, not dropped; an empty optional around the whole
  // record is a bare null.
  usage.prompt_tokens = 10;
  usage.total_tokens = 12;
  EXPECT_EQ(reply_text(std::optional<store::UsageState>(usage)),
            R"({"prompt_tokens":10,"completion_tokens":null,"total_tokens":12,)"
            R"("cached_tokens":null,"baseline_prompt_tokens":null})");
  EXPECT_EQ(reply_text(std::vector<SessionStatus>{}), "[]");
  EXPECT_EQ(reply_text(std::vector<SessionStatus>{{"a", "streaming"}, {"b", "streaming"}}),
            R"([{"conv_id":"a","status":"streaming"},{"conv_id":"b","status":"streaming"}])");
}

TEST(ReplyRecords, StoreRowsDropTheirHiddenMembers) {
  // The earlier of the two times is hidden: six keys are written for seven members.
  store::Conversation conversation{"c",
                                   std::nullopt,
                                   "p",
                                   std::nullopt,
                                   std::nullopt,
                                   "2026-01-01T00:00:00Z",
                                   "2026-01-02T00:00:00Z"};
  EXPECT_EQ(reply_text(conversation),
            R"({"id":"c","title":null,"project_id":"p","forked_from":null,"archived_at":null,)"
            R"("updated_at":"2026-01-02T00:00:00Z"})");
  // The flag `true` does not reach the text.
  store::ToolTrace trace{"read_file", "{}", "out", true, "2026-01-01T00:00:00Z", std::nullopt};
  EXPECT_EQ(reply_text(trace),
            R"({"name":"read_file","args":"{}","output":"out","created_at":"2026-01-01T00:00:00Z",)"
            R"("parent_id":null})");
  // The second member, `t`, is left out of the reply.
  store::TaskRun run{"r",          "t",         "2026-01-01T00:00:00Z", std::nullopt, "running",
                     std::nullopt, std::nullopt};
  EXPECT_EQ(reply_text(run), R"({"id":"r","started_at":"2026-01-01T00:00:00Z","finished_at":null,)"
                             R"("status":"running","conversation_id":null,"output":null})");
  // `done` may be shorter than `steps`; it is written as it stands, not padded with false.
  store::PlanState plan{"g", {"a", "b"}, {true}};
  EXPECT_EQ(reply_text(plan), R"({"goal":"g","steps":["a","b"],"done":[true]})");
}

TEST(ReplyRecords, HandoverSummaryAndChildTraceKeepTheirKeys) {
  EXPECT_EQ(reply_text(HandoverSummary{"c2", "i1", "題", std::nullopt, "s"}),
            R"({"conv_id":"c2","issue_id":"i1","issue_title":"題","project_id":null,)"
            R"("summary":"s"})");
  // From this row the output and the last three texts are dropped, while the flag is written as
  // `failed`.
  store::ToolHistoryEntry child{"e1", "read_file", "{}", "out", true, "2026-01-01T00:00:00Z",
                                "p",  "t",         "x"};
  EXPECT_EQ(reply_text(std::vector<store::ToolHistoryEntry>{child}),
            R"([{"id":"e1","name":"read_file","args":"{}","failed":true,)"
            R"("created_at":"2026-01-01T00:00:00Z"}])");
}

TEST(ReplyRecords, McpStatusAndDetectedRuntimeWriteEveryKey) {
  // `failed` takes an id and an error; the state, the null names and the count of 0 come with it.
  EXPECT_EQ(reply_text(infra::mcp::McpServerStatus::failed("fs", "spawn failed")),
            R"({"id":"fs","state":"error","server_name":null,"server_version":null,)"
            R"("tool_count":0,"error":"spawn failed"})");
  infra::runtimes::DetectedRuntime node{"node",     "/usr/bin/node", "v20",
                                        "detected", std::nullopt,    "/usr/bin/node"};
  EXPECT_EQ(reply_text(node),
            R"({"name":"node","path":"/usr/bin/node","version":"v20","source":"detected",)"
            R"("managed_path":null,"detected_path":"/usr/bin/node"})");
}

// Tells three outcomes apart: a failed read, a read that found no web part, and a web part whose
// list may be empty.
struct BraveCase {
  const char* name;
  const char* text;
  std::optional<std::vector<std::string>> titles;  // none: no web results
  const char* error;                               // set: the read fails with this display
};

TEST(ReplyRecords, ReadBraveWeb) {
  // `null` means no web part, while `{}` and `[]` mean one without results. In the array form the
  // results come first by position. A missing title reads as an empty text, but a null one is an
  // error. Columns count from 1: in the duplicate case, 23 is the closing quote of the second
  // `results`; in the wrong-type case, 11 is the colon before the brace.
  const BraveCase cases[] = {
      {"null", " null", std::nullopt, nullptr},
      {"no results member", "{}", std::vector<std::string>{}, nullptr},
      {"an extra member", R"({"extra":{"x":[1]},"results":[{"title":"a","more":1}]})",
       std::vector<std::string>{"a"}, nullptr},
      {"the array form", R"([[{"title":"a"},{"url":"u"}]])", std::vector<std::string>{"a", ""},
       nullptr},
      {"the empty array", "[]", std::vector<std::string>{}, nullptr},
      {"a duplicate results", R"({"results":[],"results":[]})", std::nullopt,
       "duplicate field `results` at line 1 column 23"},
      {"two elements", "[[],[]]", std::nullopt, "trailing characters at line 1 column 5"},
      {"a wrong type", R"({"results":{}})", std::nullopt,
       "invalid type: map, expected a sequence at line 1 column 11"},
      {"a null title", R"({"results":[{"title":null}]})", std::nullopt,
       "invalid type: null, expected a string at line 1 column 25"},
      {"bad JSON", R"({"results":[)", std::nullopt, "EOF while parsing a list at line 1 column 12"},
  };
  for (const BraveCase& c : cases) {
    SCOPED_TRACE(c.name);
    zor_core::json::TextReader in(c.text);
    auto web = infra::web::read_brave_web(in);
    if (c.error) {
      ASSERT_FALSE(web);
      EXPECT_EQ(web.error().display(), c.error);
      continue;
    }
    // The message is evaluated only when the assertion fails, so `error()` is not called on a
    // successful read.
    ASSERT_TRUE(web) << web.error().display();
    ASSERT_EQ(web->has_value(), c.titles.has_value());
    // Without a web part there is nothing to dereference below.
    if (!c.titles) continue;
    std::vector<std::string> titles;
    for (const infra::web::BraveResult& hit : (*web)->results) titles.push_back(hit.title);
    EXPECT_EQ(titles, *c.titles);
  }
}

}  // namespace replies_test
}  // namespace tarn_agent::ipc
