/*
 * Checks how the bytes of a streamed reply become text, reasoning, tool call and Done events, and
 * how a silent stream is ended. Most tests pass wire text through parse(), which serves it in
 * chunks of a chosen size from ChunkedBody, drains the stream and checks that it stays ended. The
 * result is one ordered list in which an error, if there is one, comes last and takes the place of
 * Done. Separate tests merge tool call fragments into calls and wrap a scripted stream in the idle
 * limit under a manual clock.
 */
#include "llm/stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <latch>
#include <mutex>
#include <sstream>
#include <thread>

#include "llm/idle_watch.h"
#include "llm/wire_reply.h"
#include "support/llm_test_helpers.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "util/json/text_reader.h"
#include "util/sync.h"

namespace zor_core::llm {
namespace stream_test {

using Outcomes = std::vector<StreamOutcome>;

// Binary mode keeps line ends and multi-byte text as they are on disk. A file that cannot be
// opened gives an empty string, not an error.
std::string fixture(std::string_view name) {
  std::ifstream in(std::string(ZOR_TEST_SOURCE_DIR) + "/llm/fixtures/" + std::string(name),
                   std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// A body handed out in chunks of a fixed size, optionally ending with a broken connection.
class ChunkedBody final : public ByteStream {
 public:
  // The chunk size must be above zero; with zero the body would hand out empty pieces without end.
  ChunkedBody(std::string bytes, size_t chunk, std::optional<std::string> failure = {})
      : bytes_(std::move(bytes)), chunk_(chunk), failure_(std::move(failure)) {}
  // Hands out all the bytes first, then the failure if one was given, and after that a clean end.
  std::optional<BodyChunk> next_chunk(std::stop_token) override {
    if (pos_ < bytes_.size()) {
      std::string piece = bytes_.substr(pos_, chunk_);
      pos_ += piece.size();
      return BodyChunk(std::move(piece));
    }
    // The exchange empties failure_, so the broken connection is reported once and the next call
    // sees the end of the body.
    if (failure_) return BodyChunk(BodyError{*std::exchange(failure_, {})});
    return std::nullopt;
  }
  size_t pos_ = 0;

 private:
  std::string bytes_;
  size_t chunk_;
  std::optional<std::string> failure_;
};

// Without a failure the body ends cleanly after its last byte, which the parser must tell apart
// from a lost connection.
Outcomes parse(std::string wire, size_t chunk, std::optional<std::string> failure = {}) {
  auto stream = parse_sse_stream(std::make_unique<ChunkedBody>(std::move(wire), chunk, failure));
  Outcomes out = drain(*stream);
  EXPECT_EQ(stream->next({}), std::nullopt) << "an ended stream stays ended";
  return out;
}

StreamOutcome text(std::string t) { return StreamEvent(TextDelta{std::move(t)}); }
StreamOutcome reasoning(std::string t) { return StreamEvent(ReasoningDelta{std::move(t)}); }
// Missing id and name are passed as empty optionals, which differ from empty strings both in
// comparisons and in merging.
StreamOutcome call(std::uint64_t index, std::optional<std::string> id,
                   std::optional<std::string> name, std::string arguments) {
  return StreamEvent(ToolCallDelta{index, std::move(id), std::move(name), std::move(arguments)});
}
StreamOutcome done(std::optional<std::string> finish, Usage usage = {}) {
  return StreamEvent(Done{std::move(finish), usage});
}

// What a body that simply stops leads to. It is a transport error, unlike the empty response of a
// reply that was properly closed.
const StreamOutcome kEndedEarly = LlmError::transport(std::string(kStreamEndedEarlyText));

// The file is looked up in the fixtures directory, and want lists the complete outcome of the
// stream, in order.
struct TranscriptCase {
  const char* name;
  std::string file;
  Outcomes want;
};
void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

class TranscriptTest : public testing::TestWithParam<TranscriptCase> {};

TEST_P(TranscriptTest, GivesTheEventsForAnyChunking) {
  const TranscriptCase& c = GetParam();
  const std::string wire = fixture(c.file);
  // Reports a missing fixture as such, before it shows up as a wrong list of events.
  ASSERT_FALSE(wire.empty());
  // Sizes 5 and 1 cut through JSON tokens and multi-byte characters, so no event may depend on
  // where the network splits the body.
  for (size_t chunk : {wire.size(), size_t{64}, size_t{5}, size_t{1}}) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    EXPECT_EQ(parse(wire, chunk), c.want);
  }
}

// Fragments of parallel calls keep the order in which they arrive and are told apart by index;
// without an index each gets 0. Reasoning alone is not an answer and ends as an empty response.
// After an error chunk or an unreadable one nothing more follows, and the text delivered before it
// remains.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, TranscriptTest,
    testing::Values(
        TranscriptCase{
            "plain_text", "plain_text.sse", {text("こんに"), text("ちは"), done("stop")}},
        TranscriptCase{
            "parallel_tool_calls",
            "parallel_tool_calls.sse",
            {call(0, "call_a", "read_file", ""), call(1, "call_b", "list_dir", R"({"path":)"),
             call(0, {}, {}, R"({"path":"/a"})"), call(1, {}, {}, R"("/b"})"),
             done("tool_calls", Usage{120, 30, 150, 100})}},
        TranscriptCase{"tool_calls_without_index",
                       "tool_calls_without_index.sse",
                       {call(0, "call_a", "read_file", R"({"path":"/a"})"),
                        call(0, "call_b", "list_dir", R"({"path":"/b"})"), done("tool_calls")}},
        TranscriptCase{"reasoning",
                       "reasoning.sse",
                       // The second usage object replaces the first whole.
                       {reasoning("考え中"), reasoning("…"), text("答え"), reasoning("taken"),
                        done("stop", Usage{{}, 5, {}, 7})}},
        TranscriptCase{"reasoning_only",
                       "reasoning_only.sse",
                       {reasoning("only"), LlmError::empty_response()}},
        TranscriptCase{
            "error_chunk",
            "error_chunk.sse",
            {text("途中"), LlmError::http(200, "rate limited / type=rate_limit_error / code=429")}},
        TranscriptCase{"done_with_space",
                       "done_with_space.sse",
                       {text("a"), LlmError::decode("expected value at line 1 column 2")}},
        // A clean end of the body before "[DONE]" and before any finish reason is no reply.
        TranscriptCase{"cut_mid_event", "cut_mid_event.sse", {text("前半"), kEndedEarly}}),
    [](const auto& info) { return std::string(info.param.name); });

std::string content_event(std::string_view json_text) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(json_text) + "\"}}]}\n\n";
}

// Each delta becomes an event of its own, so the list decides where the text is cut.
struct HalvesCase {
  const char* name;
  std::vector<std::string> deltas;  // as the JSON text has them
  Outcomes want;
};
void PrintTo(const HalvesCase& c, std::ostream* os) { *os << c.name; }

class SurrogateHalves : public testing::TestWithParam<HalvesCase> {};

// A server that cuts its text by UTF-16 units splits a pair between two chunks.
TEST_P(SurrogateHalves, AreJoinedAcrossDeltasOrReplacedNeverTheEndOfTheTurn) {
  std::string wire;
  for (const std::string& delta : GetParam().deltas) wire += content_event(delta);
  // A finish reason and the end marker follow, so a half still waiting has to be flushed before
  // Done.
  wire += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  for (size_t chunk : {wire.size(), size_t{7}, size_t{1}}) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    EXPECT_EQ(parse(wire, chunk), GetParam().want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Deltas, SurrogateHalves,
    testing::Values(HalvesCase{"PairSplitBetweenTwoDeltas",
                               {R"(a\ud83d)", R"(\ude00b)"},
                               {text("a"), text("😀b"), done("stop")}},
                    HalvesCase{"PairInOneDelta", {R"(\ud83d\ude00)"}, {text("😀"), done("stop")}},
                    HalvesCase{"LeadingHalfFollowedByOtherText",
                               {R"(x\ud83d)", "y"},
                               {text("x"), text("\uFFFDy"), done("stop")}},
                    HalvesCase{
                        "TrailingHalfAlone", {R"(\ude00z)"}, {text("\uFFFDz"), done("stop")}},
                    HalvesCase{"LeadingHalfBeforeAWholePair",
                               {R"(\ud83d\ud83d\ude00)"},
                               {text("\uFFFD😀"), done("stop")}},
                    HalvesCase{"LeadingHalfAtTheEndOfTheAnswer",
                               {"end", R"(\ud83d)"},
                               {text("end"), text("\uFFFD"), done("stop")}},
                    HalvesCase{"HangulIsLeftAsItIs", {"한국"}, {text("한국"), done("stop")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply read in one piece has no later delta that could bring the other half, so here the strict
// JSON read stands and the whole reply fails.
TEST(ReadWireResponse, AWholeReplyWithALoneHalfIsStillRefused) {
  auto read = read_wire_response(
      R"({"choices":[{"message":{"role":"assistant","content":"a\ud83d"},"finish_reason":"stop"}]})");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("hex escape"), std::string::npos) << read.error();
}

// The fragments are given as they stand inside the outer JSON string, so the quotes of the
// arguments are already escaped once.
struct ArgumentHalvesCase {
  const char* name;
  std::vector<std::pair<std::uint64_t, std::string>> fragments;  // index, JSON text
  std::vector<std::string> want;                                 // each call's arguments, by index
  bool readable;  // the arguments' strict read takes every call
};
void PrintTo(const ArgumentHalvesCase& c, std::ostream* os) { *os << c.name; }

class ArgumentHalves : public testing::TestWithParam<ArgumentHalvesCase> {};

// The same server cuts tool arguments by UTF-16 units too; the halves are joined per call,
// while a half that stays alone leaves the arguments as broken as they were sent.
TEST_P(ArgumentHalves, AreJoinedPerCallAndALoneHalfStaysABrokenValue) {
  std::string wire;
  for (const auto& [index, arguments] : GetParam().fragments) {
    // Every fragment repeats the id and name of its call. The merge keeps the first ones, so the
    // repetition leaves the calls unchanged.
    wire += "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":" + std::to_string(index) +
            ",\"id\":\"call_" + std::to_string(index) +
            "\",\"function\":{\"name\":\"echo\",\"arguments\":\"" + arguments + "\"}}]}}]}\n\n";
  }
  wire +=
      "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
      "data: [DONE]\n\n";
  for (size_t chunk : {wire.size(), size_t{7}, size_t{1}}) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    std::vector<StreamEvent> events;
    for (StreamOutcome& outcome : parse(wire, chunk)) {
      auto* event = std::get_if<StreamEvent>(&outcome);
      // An error outcome would mean that a half had ended the turn, so the test stops here and
      // shows it.
      ASSERT_NE(event, nullptr) << std::get<LlmError>(outcome).display();
      events.push_back(std::move(*event));
    }
    ASSERT_TRUE(std::holds_alternative<Done>(events.back()));
    std::vector<std::string> arguments;
    bool readable = true;
    // Events that are not tool call fragments are skipped by the merge, so the whole list can be
    // passed, Done included.
    for (const ToolCall& call : merge_tool_call_deltas(events)) {
      arguments.push_back(call.arguments);
      // One call that cannot be read makes the whole case unreadable.
      readable = readable && json::parse_value(call.arguments).has_value();
    }
    EXPECT_EQ(arguments, GetParam().want);
    EXPECT_EQ(readable, GetParam().readable);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fragments, ArgumentHalves,
    testing::Values(
        ArgumentHalvesCase{"PairSplitBetweenTwoFragments",
                           {{0, R"({\"t\":\"a\ud83d)"}, {0, R"(\ude00\"})"}},
                           {R"({"t":"a😀"})"},
                           true},
        ArgumentHalvesCase{
            "PairInOneFragment", {{0, R"({\"t\":\"\ud83d\ude00\"})"}}, {R"({"t":"😀"})"}, true},
        ArgumentHalvesCase{"HalvesOfTwoCallsInterleaved",
                           {{0, R"({\"t\":\"\ud83d)"},
                            {1, R"({\"t\":\"\ud83c)"},
                            {0, R"(\ude00\"})"},
                            {1, R"(\udf63\"})"}},
                           {R"({"t":"😀"})", R"({"t":"🍣"})"},
                           true},
        // Escapes of the arguments' own JSON are only text here, whatever their split.
        ArgumentHalvesCase{"EscapesInsideTheArgumentsPassAsText",
                           {{0, R"({\"t\":\"\\ud83d)"}, {0, R"(\\ude00\"})"}},
                           {R"({"t":"\ud83d\ude00"})"},
                           true},
        ArgumentHalvesCase{"LeadingHalfFollowedByOtherText",
                           {{0, R"({\"t\":\"\ud83d)"}, {0, R"(x\"})"}},
                           {R"({"t":"\ud83dx"})"},
                           false},
        ArgumentHalvesCase{
            "TrailingHalfAlone", {{0, R"({\"t\":\"\ude00\"})"}}, {R"({"t":"\ude00"})"}, false},
        ArgumentHalvesCase{"LeadingHalfAtTheEndOfTheCall",
                           {{0, R"({\"t\":\"\ud83d)"}},
                           {R"({"t":"\ud83d)"},
                           false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseSseStream, ConnectionLostMidEventIsRetryableTransport) {
  // The same bytes ended early in the fixture table; here the body reports a failure, and its own
  // text is kept in the error.
  const Outcomes got = parse(fixture("cut_mid_event.sse"), 16, "connection reset");
  EXPECT_EQ(got,
            (Outcomes{text("前半"), LlmError::transport("Transport error: connection reset")}));
  // The retry loop repeats only what is retryable, so a lost connection has to be marked as such.
  EXPECT_TRUE(std::get<LlmError>(got.back()).retryable());
}

// The bounds before the first event leave its data alone: a tool call whose arguments are
// megabytes may come first, in one line.
TEST(ParseSseStream, AFirstEventOfMegabytesIsRead) {
  // Three MiB in pieces of 1024 bytes means more than 3000 feeds before the line ends, all of
  // which must be gathered into one event.
  const std::string arguments(3 * 1024 * 1024, 'x');
  const Outcomes got = parse(
      ": hello\n\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\","
      "\"function\":{\"name\":\"write_file\",\"arguments\":\"" +
          arguments + "\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\ndata: [DONE]\n\n",
      1024);
  EXPECT_EQ(got, (Outcomes{call(0, "c", "write_file", arguments), done("tool_calls")}));
}

TEST(ParseSseStream, ErrorChunkIsLoggedAtWarn) {
  zor_test::LogCapture logs;
  // The outcomes are checked with the fixtures above; this run is for the log entry.
  parse(fixture("error_chunk.sse"), 1000);
  EXPECT_EQ(logs.count(log::Level::kWarn, "llm stream error chunk"), 1u);
}

TEST(ParseSseStream, InvalidUtf8IsDecodeWithUtf8Prefix) {
  // The first event has an empty choice list and yields nothing, so the error is the sole outcome.
  // Chunks of 3 bytes place the bad byte in a later feed than the first event.
  Outcomes got = parse("data: {\"choices\":[]}\n\ndata: \xff\n\n", 3);
  ASSERT_EQ(got.size(), 1u);
  const auto& error = std::get<LlmError>(got[0]);
  EXPECT_EQ(error.kind, LlmError::Kind::kDecode);
  EXPECT_TRUE(error.text.starts_with("UTF8 error: ")) << error.text;
}

// The wire holds complete events without the end marker, so each suite can decide how the body
// ends.
struct ChunkCase {
  const char* name;
  std::string wire;  // whole events
  Outcomes want;
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class ChunkReadingTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkReadingTest, GivesTheEvents) {
  // The marker is added to every case, including those whose error has already ended the stream
  // before it is reached.
  EXPECT_EQ(parse(GetParam().wire + "data: [DONE]\n\n", 1000), GetParam().want);
}

const Usage kNoUsage{};

// Null and missing mean the same for lists and errors, but not for delta, where null is refused. A
// later finish reason replaces an earlier one, while a null leaves it: "length" survives. Columns
// count from one and point at the last character of a refused value, as in
// {"choices":[{"delta":null}]}, where null fills columns 22 to 25. 4294967296 is 2^32, one more
// than a u32 can hold. With the marker alone the reply is empty, not cut off.
INSTANTIATE_TEST_SUITE_P(
    Rules, ChunkReadingTest,
    testing::Values(
        ChunkCase{"empty_object_yields_nothing",
                  "data: {}\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n",
                  {text("x"), done({})}},
        ChunkCase{"multi_line_data_is_one_chunk",
                  "data: {\"choices\":\ndata: [{\"delta\":{\"content\":\"x\"}}]}\n\n",
                  {text("x"), done({})}},
        ChunkCase{"two_objects_in_one_event",
                  "data: {}\ndata: {}\n\n",
                  {LlmError::decode("trailing characters at line 2 column 1")}},
        ChunkCase{"delta_null_fails",
                  "data: {\"choices\":[{\"delta\":null}]}\n\n",
                  {LlmError::decode(
                      "invalid type: null, expected struct StreamDelta at line 1 column 25")}},
        ChunkCase{"choice_without_delta_keeps_finish",
                  "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n"
                  "data: {\"choices\":[{\"finish_reason\":\"length\"}]}\n\n"
                  "data: {\"choices\":[{\"finish_reason\":null}]}\n\n",
                  {text("x"), done("length")}},
        ChunkCase{
            "later_finish_reason_wins",
            "data: {\"choices\":[{\"delta\":{\"content\":\"x\"},\"finish_reason\":\"a\"}]}\n\n"
            "data: {\"choices\":[{\"finish_reason\":\"b\"}]}\n\n",
            {text("x"), done("b")}},
        ChunkCase{"null_lists_are_empty",
                  "data: {\"choices\":null}\n\n"
                  "data: {\"choices\":[{\"delta\":{\"tool_calls\":null,\"content\":\"x\"}}]}\n\n",
                  {text("x"), done({})}},
        ChunkCase{"error_null_is_no_error",
                  "data: {\"error\":null,\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\n",
                  {text("x"), done({})}},
        ChunkCase{"empty_error_object",
                  "data: {\"error\":{}}\n\n",
                  {LlmError::http(200, "プロバイダが詳細のないエラーを返しました")}},
        ChunkCase{"fragment_without_function_or_index",
                  "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"c\"}]}}]}\n\n",
                  {call(0, "c", {}, ""), done({})}},
        ChunkCase{"fragments_without_id_or_name_still_done",
                  "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":3}]}}]}\n\n",
                  {call(3, {}, {}, ""), done({})}},
        ChunkCase{"negative_index_fails",
                  "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":-1}]}}]}\n\n",
                  {LlmError::decode("invalid value: integer `-1`, expected u64 at line 1 "
                                    "column 47")}},
        ChunkCase{"cached_tokens_from_details_first",
                  "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"usage\":"
                  "{\"prompt_tokens_details\":{\"cached_tokens\":5},\"prompt_cache_hit_tokens\":7}}"
                  "\n\n",
                  {text("x"), done({}, Usage{{}, {}, {}, 5})}},
        ChunkCase{"cached_tokens_fall_back_when_details_empty",
                  "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"usage\":"
                  "{\"prompt_tokens_details\":{},\"prompt_cache_hit_tokens\":7}}\n\n",
                  {text("x"), done({}, Usage{{}, {}, {}, 7})}},
        ChunkCase{"token_count_over_u32_fails",
                  "data: {\"usage\":{\"total_tokens\":4294967296}}\n\n",
                  {LlmError::decode("invalid value: integer `4294967296`, expected u32 at line 1 "
                                    "column 35")}},
        ChunkCase{
            "not_json", "data: hello\n\n", {LlmError::decode("expected value at line 1 column 1")}},
        ChunkCase{"empty_reply", "", {LlmError::empty_response()}},
        ChunkCase{"reasoning_field_when_reasoning_content_absent",
                  "data: {\"choices\":[{\"delta\":{\"reasoning\":\"r\",\"content\":\"x\"}}]}\n\n",
                  {reasoning("r"), text("x"), done({})}},
        ChunkCase{"reasoning_content_wins_over_reasoning",
                  "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"a\","
                  "\"reasoning\":\"b\",\"content\":\"x\"}}]}\n\n",
                  {reasoning("a"), text("x"), done({})}}),
    [](const auto& info) { return std::string(info.param.name); });

// Bodies that end cleanly without "[DONE]": whole only when a finish reason came.
class EndOfBodyTest : public testing::TestWithParam<ChunkCase> {};

// Nothing is added to the wire, so the end of the body itself has to be judged. Chunks of 7 bytes
// leave the last event to be completed by the final piece.
TEST_P(EndOfBodyTest, GivesTheEvents) { EXPECT_EQ(parse(GetParam().wire, 7), GetParam().want); }

// An empty body counts as cut off, where a lone end marker would count as an empty response. Text
// or call fragments already delivered stay in the list before the error, so a consumer must wait
// for Done before it acts on them.
INSTANTIATE_TEST_SUITE_P(
    Rules, EndOfBodyTest,
    testing::Values(
        ChunkCase{"empty_body", "", {kEndedEarly}},
        ChunkCase{"text_without_finish",
                  "data: {\"choices\":[{\"delta\":{\"content\":\"途中\"}}]}\n\n",
                  {text("途中"), kEndedEarly}},
        // The half-sent call never reaches Done, so no tool round sees it as whole.
        ChunkCase{"half_tool_call",
                  "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c\","
                  "\"function\":{\"name\":\"write_file\",\"arguments\":\"{\\\"pa\"}}]}}]}\n\n",
                  {call(0, "c", "write_file", "{\"pa"), kEndedEarly}},
        ChunkCase{"finish_reason_without_done",
                  "data: {\"choices\":[{\"delta\":{\"content\":\"x\"},"
                  "\"finish_reason\":\"stop\"}]}\n\n",
                  {text("x"), done("stop")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MergeToolCallDeltas, GroupsByIndexInFirstSeenOrder) {
  // The declared return type turns each fragment into the variant, so fragments and text can share
  // one list.
  auto delta = [](std::uint64_t index, std::optional<std::string> id,
                  std::optional<std::string> name, std::string args) -> StreamEvent {
    return ToolCallDelta{index, std::move(id), std::move(name), std::move(args)};
  };
  // Index 1 is seen first, so its call leads the result. The second id and name for index 0 are
  // ignored and only its arguments are appended. Indexes 2 and 3 are dropped because one lacks a
  // name and the other an id, while index 4 stays: its id and name are empty but present.
  const std::vector<StreamEvent> events = {
      delta(1, "b", "list_dir", "{\"p\":"),
      TextDelta{"ignored"},
      delta(0, "a", "read_file", "{\"path\":"),
      delta(0, "other", "other_name", "\"/a\"}"),
      delta(1, {}, {}, "1}"),
      delta(2, "no_name", {}, "{}"),
      delta(3, {}, "no_id", "{}"),
      delta(4, "", "", ""),
  };
  EXPECT_EQ(
      merge_tool_call_deltas(events),
      (std::vector<ToolCall>{
          {"b", "list_dir", "{\"p\":1}"}, {"a", "read_file", "{\"path\":\"/a\"}"}, {"", "", ""}}));
}

// Id and name may come in different fragments, after the arguments have begun. The pieces "{", ""
// and "}" still join in order.
TEST(MergeToolCallDeltas, LateIdAndNameAreTaken) {
  const std::vector<StreamEvent> events = {
      ToolCallDelta{0, {}, {}, "{"},
      ToolCallDelta{0, "id", {}, ""},
      ToolCallDelta{0, {}, "name", "}"},
  };
  EXPECT_EQ(merge_tool_call_deltas(events), (std::vector<ToolCall>{{"id", "name", "{}"}}));
}

// An inner stream that yields its items, moving the clock by `gap` before each (a provider
// that is slow but never as slow as the limit), then blocks until stopped.
class ScriptedStream final : public EventStream {
 public:
  // The clock, latch and counter are borrowed and optional; those that are passed must outlive the
  // stream.
  ScriptedStream(std::vector<StreamItem> items, zor_test::ManualClock* clock = nullptr,
                 std::chrono::nanoseconds gap = {}, std::latch* asked_after_end = nullptr,
                 int* calls = nullptr)
      : items_(std::move(items)),
        clock_(clock),
        gap_(gap),
        asked_after_end_(asked_after_end),
        calls_(calls) {}
  std::optional<StreamItem> next(std::stop_token stop) override {
    // Counted on entry, so a call that then blocks is included.
    if (calls_) ++*calls_;
    if (pos_ < items_.size()) {
      // The time passes before the item is handed over, so the wrapper sees the gap as silence
      // that this item ends.
      if (clock_) clock_->advance(gap_);
      return std::move(items_[pos_++]);
    }
    // Tells the test that the items are used up and the wait is about to start. A latch must not
    // be counted below zero, so with a latch of one the stream may be asked past its end only
    // once.
    if (asked_after_end_) asked_after_end_->count_down();
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The condition stays false and nobody notifies, so a stop request is the one way out. With a
    // token that cannot be stopped this would block for good, hence the wrapper has to pass one it
    // can stop itself.
    cv.wait(lock, stop, [] { return false; });
    return std::nullopt;
  }

 private:
  std::vector<StreamItem> items_;
  size_t pos_ = 0;
  zor_test::ManualClock* clock_;
  std::chrono::nanoseconds gap_;
  std::latch* asked_after_end_;
  int* calls_;
};

TEST(IdleTimeoutStream, ItemsWithinTheLimitKeepItAliveThenSilenceEndsIt) {
  zor_test::ManualClock clock;
  zor_test::LogCapture logs;
  std::latch silent(1);
  // Five items 40 s apart under a 60 s limit: 200 s in all, longer than the limit.
  std::vector<StreamItem> items;
  for (int i = 0; i < 5; ++i) items.emplace_back(StreamEvent(ReasoningDelta{"r"}));
  // The limit applies to each gap, not to the sum; a limit on the whole stream would fail at the
  // second item, after 80 s.
  auto stream = idle_timeout_stream(
      std::make_unique<ScriptedStream>(std::move(items), &clock, std::chrono::seconds(40), &silent),
      std::chrono::seconds(60), clock);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(outcome(*stream->next({})), reasoning("r"));
  // The jump has to wait until the inner stream has been asked for a sixth item, so that it falls
  // into a read in progress. The thread is declared last and joins first, while the latch and the
  // clock still exist.
  std::jthread later([&] {
    silent.wait();
    clock.advance(std::chrono::seconds(61));
  });
  EXPECT_EQ(outcome(*stream->next({})),
            StreamOutcome(
                LlmError::transport("ストリームが 60 秒間なにも返さなかったため打ち切りました")));
  // The timeout is given once; afterwards the stream is simply ended, although the inner one has
  // not ended by itself.
  EXPECT_EQ(stream->next({}), std::nullopt);
  EXPECT_EQ(logs.count(log::Level::kWarn, "llm stream idle timeout"), 1u);
}

// The fraction is cut off, not rounded: 90,500 ms shows as 90. display() puts the kind in front,
// text holds the message alone.
TEST(IdleTimeoutStream, TextShowsWholeSeconds) {
  EXPECT_EQ(idle_timeout_error(std::chrono::seconds(60)).display(),
            "transport: ストリームが 60 秒間なにも返さなかったため打ち切りました");
  EXPECT_EQ(idle_timeout_error(std::chrono::milliseconds(90500)).text,
            "ストリームが 90 秒間なにも返さなかったため打ち切りました");
}

// The scripted stream would block on a second call, and the clock stands still, so no timeout
// could end it. The wrapper must therefore take the error item as the end without asking again.
TEST(IdleTimeoutStream, ErrorItemEndsWithoutAskingAgain) {
  zor_test::ManualClock clock;
  std::vector<StreamItem> items;
  items.emplace_back(LlmError::decode("bad"));
  int calls = 0;
  auto stream = idle_timeout_stream(
      std::make_unique<ScriptedStream>(std::move(items), nullptr, std::chrono::nanoseconds(0),
                                       nullptr, &calls),
      std::chrono::hours(1), clock);
  EXPECT_EQ(drain(*stream), (Outcomes{LlmError::decode("bad")}));
  EXPECT_EQ(calls, 1);
}

// The caller's token has to reach the blocked inner read, as the clock does not move and the limit
// cannot help. A stop gives a plain end with no error item and no timeout.
TEST(IdleTimeoutStream, CallerStopEndsQuietly) {
  zor_test::ManualClock clock;
  std::latch asked(1);
  auto stream =
      idle_timeout_stream(std::make_unique<ScriptedStream>(std::vector<StreamItem>{}, nullptr,
                                                           std::chrono::nanoseconds(0), &asked),
                          std::chrono::hours(1), clock);
  std::stop_source stop;
  std::jthread stopper([&] {
    // Waiting for the latch places the stop in the middle of the read, not before it begins.
    asked.wait();
    stop.request_stop();
  });
  EXPECT_EQ(stream->next(stop.get_token()), std::nullopt);
  // The new token carries no stop, so this shows that the stream remembers its end; asking the
  // inner stream again would block.
  EXPECT_EQ(stream->next({}), std::nullopt);
}

}  // namespace stream_test
}  // namespace zor_core::llm
