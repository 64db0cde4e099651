/*
 * Compares two readers of streamed chat chunks: a one-pass reader that takes only the common
 * shapes, and a full reader that decides what is right. Each text goes through both and through
 * read_chunk, which must answer as the full reader does whichever path it takes. Results are
 * compared as text made by describe(). Fixed cases state which shapes the one-pass reader takes,
 * and a generator then tries thousands of random chunks, many of them broken.
 */
#include "llm/common_chunk.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

namespace zor_core::llm {
namespace common_chunk_test {

// Every field of a chunk, written through the records the full reader reads it with, so a field
// added to one later is compared too. The error is written by hand: its code is kept as read
// (any JSON value), which the record does not write back, and the one-pass reader never takes
// a chunk that has one.
std::string describe(const StreamChunk& chunk) {
  // Works on a copy, so the error can be removed before the record is written.
  StreamChunk rest = chunk;
  rest.error.reset();
  std::string out = json::to_text(rest);
  if (const auto& e = chunk.error) {
    // An absent part becomes a dash, so it differs from an empty string in the comparison.
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
    out += " error=" + text(e->message) + "/" + text(e->type) + "/" + text(e->code);
  }
  return out;
}

// The fields of a record, as the full reader knows them.
template <typename T>
const std::vector<json::FieldInfo>& fields_of() {
  // The null pointer only selects the json_record overload for T. No object is needed to list the
  // fields.
  return json_record(static_cast<const T*>(nullptr)).info().fields;
}

// A failure is turned into text as well, so two failed reads are equal only when their messages
// are.
std::string describe(const Result<StreamChunk, std::string>& read) {
  return read ? describe(read.value()) : "failed: " + read.error();
}

struct ChunkCase {
  const char* name;
  std::string data;
  // False does not mean that the text is invalid. A chunk with usage or a tool call is valid, but
  // is left to the full reader.
  bool common;  // the one-pass reader takes it
};
// Test output names the case instead of dumping the struct.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class CommonChunkTest : public testing::TestWithParam<ChunkCase> {};

// Taken or not as the case says; when taken, the chunk the full reader gives; either way the
// hook's answer is the full reader's, failure texts included.
TEST_P(CommonChunkTest, GivesTheFullReadersChunk) {
  const ChunkCase& c = GetParam();
  const auto full = read_stream_chunk(c.data);
  const auto common = read_common_chunk(c.data);
  // Checked in both directions: taking a shape that belongs to the full reader fails the test just
  // as refusing a common one does.
  EXPECT_EQ(common.has_value(), c.common);
  if (common) {
    // The one-pass reader must never accept a text that the full reader rejects.
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(describe(*common), describe(full.value()));
  }
  // Runs for refused texts too, where read_chunk has to fall back to the full reader and hand on
  // its result or its failure text.
  EXPECT_EQ(describe(read_chunk(c.data)), describe(full));
}

// Ends with a comma and leaves the object open. A case adds its choices and the closing brace.
const std::string kHead =
    R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1700000000,"model":"m",)";

// The first group is taken by the one-pass reader. It includes halves of surrogate pairs that
// stand alone, and nulls in places where a real value would be refused: a null usage is taken, a
// filled one is not. The second group is refused, either because the shape is less common or
// because the text is broken. Broken values under skipped keys count as well, so skipping a value
// still has to check its numbers and its UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonChunkTest,
    testing::Values(
        ChunkCase{
            "content",
            kHead +
                R"("choices":[{"index":0,"delta":{"content":"こんにちは"},"finish_reason":null}]})",
            true},
        ChunkCase{"escapes",
                  R"({"choices":[{"delta":{"content":"a\n\t\"\\\/\b\f\r\u00e9\u3042"}}]})", true},
        ChunkCase{"surrogate_pair", R"({"choices":[{"delta":{"content":"\ud83d\ude00!"}}]})", true},
        ChunkCase{"lone_leading_half", R"({"choices":[{"delta":{"content":"a\ud83d"}}]})", true},
        ChunkCase{"lone_trailing_half", R"({"choices":[{"delta":{"content":"\ude00b"}}]})", true},
        ChunkCase{"leading_half_then_plain_escape",
                  R"({"choices":[{"delta":{"content":"\ud83d\u0041"}}]})", true},
        ChunkCase{"two_leading_halves",
                  R"({"choices":[{"delta":{"content":"\ud83d\ud83d\ude00"}}]})", true},
        ChunkCase{"role_only",
                  R"({"choices":[{"index":0,"delta":{"role":"assistant"},"finish_reason":null}]})",
                  true},
        ChunkCase{"empty_content", R"({"choices":[{"delta":{"role":"assistant","content":""}}]})",
                  true},
        ChunkCase{"null_content", R"({"choices":[{"delta":{"content":null}}]})", true},
        ChunkCase{"finish_reason", R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", true},
        ChunkCase{"no_delta", R"({"choices":[{"finish_reason":"length"}]})", true},
        ChunkCase{
            "reasoning",
            R"({"choices":[{"delta":{"reasoning_content":"考え","reasoning":"r","content":null}}]})",
            true},
        ChunkCase{
            "key_order_changed",
            R"({"choices":[{"finish_reason":null,"delta":{"content":"x","role":"assistant"},"index":0}],"model":"m","id":"c"})",
            true},
        ChunkCase{
            "extra_keys_of_every_kind",
            R"({"x":[1,{"a":[true,false,null]}],"y":-1.5e3,"choices":[{"logprobs":null,"delta":{"content":"x","extra":{"k":"v"}},"z":"w"}],"system_fingerprint":"fp"})",
            true},
        ChunkCase{"white_space",
                  " \n{ \"choices\" :\t[ { \"delta\" : { \"content\" : \"x\" } } ] }\r\n", true},
        ChunkCase{"escaped_key", R"({"choices":[{"delta":{"cont\u0065nt":"x"}}]})", true},
        ChunkCase{
            "null_usage_error_tool_calls",
            R"({"choices":[{"delta":{"content":"x","tool_calls":null}}],"usage":null,"error":null})",
            true},
        ChunkCase{"null_choices", R"({"choices":null})", true},
        ChunkCase{"no_choice", R"({"choices":[]})", true}, ChunkCase{"empty_object", "{}", true},
        ChunkCase{"repeated_unknown_key",
                  R"({"id":"a","id":"b","choices":[{"delta":{"content":"x"}}]})", true},
        // The full reader's.
        ChunkCase{
            "usage",
            R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7,"prompt_tokens_details":{"cached_tokens":1}}})",
            false},
        ChunkCase{
            "tool_call",
            R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{\"a\""}}]}}]})",
            false},
        ChunkCase{"two_choices",
                  R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", false},
        ChunkCase{"error_chunk", R"({"error":{"message":"busy","code":502}})", false},
        ChunkCase{"choice_as_array", R"({"choices":[[{"content":"x"}]]})", false},
        ChunkCase{"null_delta", R"({"choices":[{"delta":null}]})", false},
        ChunkCase{"content_not_a_string", R"({"choices":[{"delta":{"content":5}}]})", false},
        ChunkCase{"repeated_content", R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
                  false},
        ChunkCase{"repeated_choices", R"({"choices":[],"choices":[]})", false},
        ChunkCase{"trailing_characters", R"({"choices":[]} x)", false},
        ChunkCase{"trailing_comma", R"({"choices":[{"delta":{"content":"x",}}]})", false},
        ChunkCase{"cut_short", R"({"choices":[{"delta":{"content":"x)", false},
        ChunkCase{"bad_escape", R"({"choices":[{"delta":{"content":"\x"}}]})", false},
        ChunkCase{"control_character", "{\"choices\":[{\"delta\":{\"content\":\"a\x01\"}}]}",
                  false},
        ChunkCase{"bad_utf8", "{\"choices\":[{\"delta\":{\"content\":\"\xC3\x28\"}}]}", false},
        ChunkCase{"bad_utf8_in_skipped_value", "{\"id\":\"\xFF\",\"choices\":[]}", false},
        ChunkCase{"bad_number_in_skipped_value", R"({"created":01,"choices":[]})", false},
        ChunkCase{"not_an_object", R"(["choices"])", false}, ChunkCase{"empty_text", "", false}),
    [](const testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// Random chunks near the common shape, many of them broken, read both ways.
TEST(CommonChunk, RandomChunksReadAsTheFullReaderReadsThem) {
  // The fixed seed makes a failing round come up again when the same build is run again.
  std::mt19937 random(20261217);
  auto pick = [&](std::initializer_list<std::string_view> from) {
    return std::string(*(from.begin() + random() % from.size()));
  };
  auto piece = [&] {
    std::string out;
    for (int n = static_cast<int>(random() % 6); n > 0; --n) {
      out += pick({"a", "語", "😀", "\\n", "\\\"", "\\\\", "\\u00e9", "\\ud83d", "\\ude00",
                   "\\ud83d\\ude00", "\\u12", "\\q", " ", "\xC3", "\x01", "\""});
    }
    return out;
  };
  // One value in five is null, the rest are quoted strings.
  auto string_or_null = [&] {
    return random() % 5 == 0 ? std::string("null") : "\"" + piece() + "\"";
  };
  // Takes the list by value, because it shuffles it. The caller can use the same list again and
  // get another key order.
  auto members = [&](std::vector<std::string> list) {
    std::shuffle(list.begin(), list.end(), random);
    std::string out = "{";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
    return out + "}";
  };
  // Counts the chunks the one-pass reader took, for the balance check at the end.
  int common = 0;
  constexpr int kRounds = 4000;
  // A value for a field of the given kind; the keys come from the records, so a field added to
  // one is generated here without a change to this test.
  auto value_for = [&](const json::Kind& kind) {
    // The choices are rough on purpose. A value may have the wrong type for its field, such as
    // true for a number, and then both ways of reading have to agree on the outcome.
    switch (kind.tag) {
      case json::KindTag::kText:
        return string_or_null();
      case json::KindTag::kList:
        return pick({"null", "[]", R"([{"index":1}])"});
      case json::KindTag::kRecord:
        return pick({"null", "{}", R"({"total_tokens":2})"});
      default:
        return pick({"null", "1", "true"});
    }
  };
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> delta;
    for (const json::FieldInfo& field : fields_of<StreamDelta>()) {
      const bool text = field.kind->tag == json::KindTag::kText;
      // Text fields appear three times in four, since they make up the common shape. Others, such
      // as tool calls, appear once in ten, because a filled one sends the chunk to the full
      // reader.
      if (text ? random() % 4 != 0 : random() % 10 == 0)
        delta.push_back("\"" + field.name + "\":" + value_for(*field.kind));
    }
    if (random() % 3 == 0) delta.push_back(R"("role":"assistant")");
    // Often a second content key, which the one-pass reader has to refuse.
    if (random() % 20 == 0) delta.push_back("\"content\":\"again\"");
    std::vector<std::string> choice;
    for (const json::FieldInfo& field : fields_of<StreamChoice>()) {
      // The delta is always present. The other fields of a choice appear about half the time.
      if (field.kind->tag == json::KindTag::kRecord) {
        choice.push_back("\"" + field.name + "\":" + members(delta));
      } else if (random() % 2) {
        // A text field here may get the number 1, which is not a string.
        choice.push_back("\"" + field.name + "\":" +
                         (field.kind->tag == json::KindTag::kText ? pick({"null", "\"stop\"", "1"})
                                                                  : value_for(*field.kind)));
      }
    }
    if (random() % 2) choice.push_back(R"("index":0)");
    std::string choices = "[" + members(choice);
    // Once in fifteen a second choice is added, made of the same members in a new order.
    if (random() % 15 == 0) choices += "," + members(choice);
    choices += "]";
    std::vector<std::string> top = {R"("id":"chatcmpl-1")"};
    for (const json::FieldInfo& field : fields_of<StreamChunk>()) {
      // The list of choices is always written. The remaining top-level fields come once in eight,
      // so most chunks have none or few of them.
      if (field.kind->tag == json::KindTag::kList) {
        top.push_back("\"" + field.name + "\":" + choices);
      } else if (random() % 8 == 0) {
        top.push_back("\"" + field.name + "\":" + value_for(*field.kind));
      }
    }
    // Two of these four numbers, 01 and 1., are not valid JSON, though the key is one that the
    // one-pass reader skips.
    if (random() % 4 == 0)
      top.push_back(R"("created":)" + pick({"1700000000", "-1.5e3", "01", "1."}));
    if (random() % 12 == 0) top.push_back(R"("x":[{"y":[null,true]}])");
    std::string data = members(top);
    // Removes one byte, not one character, so it can also split a multi-byte character. The text
    // always holds at least the id member, so the size is never zero here.
    if (random() % 10 == 0) data.erase(random() % data.size(), 1);
    if (random() % 10 == 0) data.insert(random() % data.size(), pick({" ", ",", "}", "\n"}));
    // Prints the generated text with a failure, so it can be copied into a fixed case.
    SCOPED_TRACE(data);
    const auto full = read_stream_chunk(data);
    if (auto fast = read_common_chunk(data)) {
      ++common;
      ASSERT_TRUE(full.has_value()) << full.error();
      ASSERT_EQ(describe(*fast), describe(full.value()));
    }
    // ASSERT ends the test at the first difference, which keeps the output to one failing text.
    ASSERT_EQ(describe(read_chunk(data)), describe(full));
  }
  // The generator reaches both readers.
  EXPECT_GT(common, kRounds / 10);
  EXPECT_LT(common, kRounds * 9 / 10);
}

}  // namespace common_chunk_test
}  // namespace zor_core::llm
