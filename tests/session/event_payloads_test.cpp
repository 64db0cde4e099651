/*
 * Pins the exact JSON text of the events sent to the page, including key order, nulls and escapes.
 * Most tests build a payload and compare its whole text, so reordering or dropping a key fails
 * them. Others cover the merging of consecutive chat deltas into one payload and the rule for
 * event names.
 */
#include "ipc/event_payloads.h"

#include <gtest/gtest.h>

#include "infra/settings/settings_codec.h"
#include "util/json_write.h"

namespace tarn_agent::ipc {
namespace event_payloads_test {

using zor_core::store::UsageState;

// The page learns the answering model from the stored answer, not from this event.
TEST(EventPayload, CancelledChatDoneHasExactlyItsTwoKeysWithNullUsage) {
  EXPECT_EQ(payload_text(ChatDonePayload{"c1", std::nullopt}), R"({"conv_id":"c1","usage":null})");
}

TEST(EventPayload, UsageKeepsAbsentCountersAsNullInPlace) {
  // The fourth counter is absent, so cached_tokens is written as null between its neighbours
  // instead of being left out.
  UsageState usage{10, 5, 15, std::nullopt, 8};
  EXPECT_EQ(payload_text(ChatDonePayload{"c1", usage}),
            R"({"conv_id":"c1","usage":{"prompt_tokens":10,"completion_tokens":5,)"
            R"("total_tokens":15,"cached_tokens":null,"baseline_prompt_tokens":8}})");
  // Even with no counter set, all five keys are written.
  EXPECT_EQ(payload_text(UsageState{}),
            R"({"prompt_tokens":null,"completion_tokens":null,"total_tokens":null,)"
            R"("cached_tokens":null,"baseline_prompt_tokens":null})");
}

TEST(EventPayload, RecordsKeepTheirFieldOrder) {
  // These keys are not in alphabetical order: "name" comes before "args". Comparing text, not
  // parsed JSON, is what makes the order count.
  EXPECT_EQ(payload_text(ChatToolPayload{"c", "e1", "read_file", "{}", "start"}),
            R"({"conv_id":"c","id":"e1","name":"read_file","args":"{}","phase":"start"})");
  EXPECT_EQ(payload_text(ToolOutputPayload{"c", "e1", "x"}),
            R"({"conv_id":"c","id":"e1","chunk":"x"})");
  EXPECT_EQ(payload_text(ToolApprovalPayload{"c", "c/call_0", "write_file", "{}"}),
            R"({"conv_id":"c","call_id":"c/call_0","name":"write_file","args":"{}"})");
  EXPECT_EQ(payload_text(SessionAcceptedPayload{"c"}), R"({"conv_id":"c"})");
  EXPECT_EQ(payload_text(SessionCwdPayload{"c", std::nullopt}), R"({"conv_id":"c","cwd":null})");
  EXPECT_EQ(payload_text(LogLinePayload{"l"}), R"({"line":"l"})");
}

TEST(EventPayload, DeltaUsesOnlyStandardEscapesAndRawUtf8) {
  EXPECT_EQ(payload_text(ChatTokenPayload{"c", "\"\\\n\x1f\t"}),
            R"({"conv_id":"c","delta":"\"\\\n\u001f\t"})");
  EXPECT_EQ(payload_text(ChatErrorPayload{"c", "空の応答"}),
            "{\"conv_id\":\"c\",\"message\":\"空の応答\"}");
}

TEST(TokenRun, JoinsOneConversationsDeltasAndLeavesALoneOneAsItCame) {
  TokenRun run;
  EXPECT_TRUE(run.empty());
  // Not the writer's form (spaces), kept as it came while alone.
  const std::string lone = R"({ "conv_id": "c", "delta": "a" })";
  ASSERT_TRUE(run.add(lone));
  // take() hands over the collected text and empties the run. A single payload is not rewritten,
  // so even its spaces survive.
  EXPECT_EQ(run.take(), lone);
  EXPECT_TRUE(run.empty());
  // From the second delta on, the texts have to be joined into one payload, which is written anew
  // with its escapes.
  for (const char* delta : {"日本", "語\n", "\"x\""}) {
    ASSERT_TRUE(run.add(payload_text(ChatTokenPayload{"c", delta})));
  }
  // Another conversation's, or a payload that does not read, is not taken.
  EXPECT_FALSE(run.add(payload_text(ChatTokenPayload{"d", "b"})));
  // Valid JSON, but without a delta there is nothing to join.
  EXPECT_FALSE(run.add(R"({"conv_id":"c"})"));
  EXPECT_FALSE(run.add("not json"));
  // The three refused payloads left the collected run as it was.
  EXPECT_EQ(run.take(), payload_text(ChatTokenPayload{"c", "日本語\n\"x\""}));
  EXPECT_TRUE(run.empty());
  // The conversation refused above is accepted now: an empty run is not tied to any conversation.
  EXPECT_TRUE(run.add(payload_text(ChatTokenPayload{"d", "b"})));
  EXPECT_EQ(run.take(), payload_text(ChatTokenPayload{"d", "b"}));
}

TEST(EventPayload, HandoverKeysAreSortedWithNullProjectLast) {
  EXPECT_EQ(payload_text(HandoverPayload{"new", "old", "i1", "title", std::nullopt}),
            R"({"conv_id":"new","from_conv_id":"old","issue_id":"i1","issue_title":"title",)"
            R"("project_id":null})");
}

TEST(EventPayload, ObjectPayloadsAreSorted) {
  // An empty plan still sends its steps, as an empty array.
  EXPECT_EQ(payload_text(PlanPayload{"c", "g", {}}), R"({"conv_id":"c","goal":"g","steps":[]})");
  EXPECT_EQ(payload_text(StepCheckedPayload{"c", 2}), R"({"conv_id":"c","index":2})");
  EXPECT_EQ(payload_text(IssuePayload{"c", "i", "t"}), R"({"conv_id":"c","id":"i","title":"t"})");
  EXPECT_EQ(payload_text(SummaryPayload{"c", "i", "s"}),
            R"({"conv_id":"c","issue_id":"i","summary":"s"})");
}

TEST(EventPayload, SettingsUpdatedIsTheCodecsCompactForm) {
  infra::settings::Settings settings;
  settings.work_roots = {"/w"};
  const std::string text = settings_updated_payload(settings);
  EXPECT_EQ(text,
            infra::settings::write_settings_json(settings, zor_core::json::JsonForm::kCompact));
  // With position 0, rfind looks only at the start of the text, so this is a prefix check. It
  // fixes the first two keys and their default values.
  EXPECT_EQ(text.rfind(R"({"setup_completed":false,"theme":"dark")", 0), 0u) << text;
}

// A bad name does not compile (EventName is checked at compile time); the rule itself, and a
// name that keeps it sent as written.
TEST(EventPayload, NamesKeepTheRuleAndGoOutAsWritten) {
  // In order: empty, a space, a letter outside ASCII, a dot and a trailing newline.
  for (std::string_view bad : {"", "chat token", "chat:tök", "a.b", "x\n"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
  // Evaluated by the compiler, so breaking it stops the build. Letters of either case, digits,
  // ":", "/", "-" and "_" are allowed.
  static_assert(is_valid_event_name("chat:token") && is_valid_event_name("a-b/c_D9"));
  RecordingAppHandle app;
  // The payload's type is not tied to the event's name; only the name matters in this check.
  emit_payload(app, kSessionStepCheckedEvent, SessionAcceptedPayload{"c"});
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].event, "session:step_checked");
}

}  // namespace event_payloads_test
}  // namespace tarn_agent::ipc
