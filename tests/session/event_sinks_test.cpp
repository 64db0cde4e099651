/*
 * Feeds tool events and reply tokens to the session's sinks and checks what they emit and what
 * they store. The helpers build start, output, end and child events; the fixture supplies the app,
 * a turn, a conversation and a store. A sink ties later events to their start by call id, through
 * the table in its context, so a start has to come first. Tests compare the emitted lines with the
 * rows of tool_events and tool_traces read back by SQL.
 */
#include "session/event_sinks.h"

#include <gtest/gtest.h>

#include <memory>

#include "session_fixture.h"
#include "store/messages.h"
#include "support/log_capture.h"
#include "support/store_files.h"

namespace tarn_agent::session {
namespace event_sinks_test {

namespace te = zor_core::agent::tool_events;
using zor_core::agent::ToolEvent;

ToolEvent start(std::string id, std::string name, std::string args) {
  return ToolEvent{te::Start{std::move(id), std::move(name), std::move(args)}};
}
ToolEvent output(std::string id, std::string chunk) {
  return ToolEvent{te::Output{std::move(id), std::move(chunk)}};
}
ToolEvent end(std::string id, std::string out, bool failed = false) {
  return ToolEvent{te::End{std::move(id), std::move(out), failed}};
}
// The wrapped event is held by shared pointer, so a child can itself hold a child: child("p",
// child("k1", e)) reaches a grandchild through the call ids of both its ancestors.
ToolEvent child(std::string parent, ToolEvent event) {
  return ToolEvent{
      te::Child{std::move(parent), std::make_shared<const ToolEvent>(std::move(event))}};
}

class ToolEventSink : public testing::SessionFixture {
 protected:
  // Each call makes a new, empty ToolCallTable, so a call started through one context is unknown
  // to the next. Steps that belong together must share one context or the sink built from it.
  ToolEventSinkContext sink(std::string conv_id) {
    return ToolEventSinkContext{app_, turn_id_, std::move(conv_id), store_,
                                std::make_shared<ToolCallTable>()};
  }
  std::string sql(const std::string& query) { return zor_test::sqlite3_shell(db_path(), query); }
};

TEST_F(ToolEventSink, StreamedCallGivesStartOutputsAndEndWithoutTheWholeOutput) {
  auto on_event = tool_event_sink(sink(conv_id_));
  on_event(start("call_0", "exec", R"({"program":"ls"})"));
  on_event(output("call_0", "a"));
  on_event(output("call_0", "b"));
  on_event(end("call_0", "ab", true));
  // The row has an id of its own, and the emitted events carry that id instead of "call_0". One
  // call was made, so the query needs no WHERE.
  const std::string id = sql("SELECT id FROM tool_events");
  // The end carries empty args, and its output "ab" is not sent again because the chunks "a" and
  // "b" already went out.
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{
          "chat:tool {\"conv_id\":\"" + conv_id_ + "\",\"id\":\"" + id +
              R"(","name":"exec","args":"{\"program\":\"ls\"}","phase":"start"})",
          "tool:output {\"conv_id\":\"" + conv_id_ + "\",\"id\":\"" + id + R"(","chunk":"a"})",
          "tool:output {\"conv_id\":\"" + conv_id_ + "\",\"id\":\"" + id + R"(","chunk":"b"})",
          "chat:tool {\"conv_id\":\"" + conv_id_ + "\",\"id\":\"" + id +
              R"(","name":"exec","args":"","phase":"end"})"}));
  EXPECT_EQ(sql("SELECT name, turn_id, parent_id IS NULL FROM tool_events"),
            "exec|" + turn_id_ + "|1");
  // The trace shares the event row's id and keeps the whole output, whether or not it was
  // streamed.
  EXPECT_EQ(sql("SELECT id, args, output, failed FROM tool_traces"),
            id + R"(|{"program":"ls"}|ab|1)");
}

TEST_F(ToolEventSink, UnstreamedCallGivesTheWholeOutputOnce) {
  auto on_event = tool_event_sink(sink(conv_id_));
  on_event(start("c", "read_file", "{}"));
  on_event(end("c", "whole"));
  auto got = events();
  // Two events went in and three come out: with no chunk streamed before it, the end first sends
  // its whole output as one chunk.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("\"phase\":\"start\""), std::string::npos);
  EXPECT_NE(got[1].find("tool:output"), std::string::npos);
  EXPECT_NE(got[1].find("\"chunk\":\"whole\""), std::string::npos);
  EXPECT_NE(got[2].find("\"phase\":\"end\""), std::string::npos);
}

TEST_F(ToolEventSink, EventsOfUnknownCallsAreIgnored) {
  auto on_event = tool_event_sink(sink(conv_id_));
  on_event(output("never", "x"));
  on_event(end("never", "x"));
  // The child holds a start, yet it is dropped too because its parent was never started, so no row
  // is written.
  on_event(child("never", start("k", "read_file", "{}")));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(sql("SELECT count(*) FROM tool_events"), "0");
}

TEST_F(ToolEventSink, NestedChildCallsAreStoredUnderTheirParentsOnly) {
  auto on_event = tool_event_sink(sink(conv_id_));
  on_event(start("p", "spawn_subagent", "{}"));
  on_event(child("p", start("k1", "list_dir", "{\"path\":\".\"}")));
  on_event(child("p", output("k1", "dropped")));
  // The grandchild starts while k1 is open, so k1's row already exists to serve as its parent_id.
  on_event(child("p", child("k1", start("g1", "read_file", "{}"))));
  on_event(child("p", child("k1", end("g1", "grand", true))));
  on_event(child("p", end("k1", "kid")));
  on_event(output("p", "worker text"));
  on_event(end("p", "done"));

  const std::string parent = sql("SELECT id FROM tool_events WHERE name='spawn_subagent'");
  const std::string kid = sql("SELECT id FROM tool_events WHERE name='list_dir'");
  // parent_id holds the parent's row id, not the call id "p".
  EXPECT_EQ(sql("SELECT parent_id FROM tool_events WHERE name='list_dir'"), parent);
  EXPECT_EQ(sql("SELECT parent_id FROM tool_events WHERE name='read_file'"), kid);
  EXPECT_EQ(sql("SELECT e.name, t.output, t.failed FROM tool_traces t JOIN tool_events e "
                "ON e.id = t.id ORDER BY e.name"),
            "list_dir|kid|0\nread_file|grand|1\nspawn_subagent|done|0");
  auto got = events();
  ASSERT_EQ(got.size(), 3u);  // start, the worker's text as output, end
  EXPECT_NE(got[1].find("\"chunk\":\"worker text\""), std::string::npos);
  for (const auto& line : got) EXPECT_EQ(line.find("list_dir"), std::string::npos) << line;
}

TEST_F(ToolEventSink, RefusedToolEventRowShowsNothingOfThatCall) {
  zor_test::LogCapture logs;
  auto on_event = tool_event_sink(sink("no-such-conversation"));
  // The store refuses the row for this conversation. The failure is logged once, here, and the
  // output and end that follow emit nothing and log no further error.
  on_event(start("c", "exec", "{}"));
  on_event(output("c", "x"));
  on_event(end("c", "x"));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(logs.count(zor_core::log::Level::kError, kToolEventWriteFailed), 1u);
}

TEST_F(ToolEventSink, FailedTraceIsLoggedAndTheEventsStillGoOut) {
  auto context = sink(conv_id_);
  // A second trace under one event id fails on the primary key.
  context.table->insert("c", ToolCallEntry{"missing-event", "exec", "{}", false});
  zor_test::LogCapture logs;
  emit_tool_event(context, end("c", "out"));
  EXPECT_EQ(logs.count(zor_core::log::Level::kWarn, kToolTraceWriteFailed), 1u);
  // As for an unstreamed call, the end gives two events, the whole output and the end phase; the
  // failed trace holds back neither.
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(ToolEventSink, TokensAreBufferedAndEmittedOneByOne) {
  auto reply = std::make_shared<ReplyBuffer>();
  auto on_token = token_sink(TokenSinkContext{app_, conv_id_, reply, nullptr});
  on_token("こん");
  on_token("にちは\n");
  EXPECT_EQ(reply->snapshot(), "こんにちは\n");
  // The buffer joins the tokens while each token stays an event of its own. In the JSON the
  // newline is escaped and the Japanese text is left as it is.
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "chat:token {\"conv_id\":\"" + conv_id_ + "\",\"delta\":\"こん\"}",
                "chat:token {\"conv_id\":\"" + conv_id_ + "\",\"delta\":\"にちは\\n\"}"}));
}

}  // namespace event_sinks_test
}  // namespace tarn_agent::session
