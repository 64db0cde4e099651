/*
 * Feeds SseReader raw event-stream bytes and compares the data of the events it appends to a
 * queue. One reader keeps its state from feed to feed, so the tables repeat each input in
 * different chunk sizes and expect equal results. The remaining tests cover what ends the reading,
 * namely invalid UTF-8 and the line and event limits, and the counters of lines and blank bytes.
 * Events delivered before a failure stay in the queue.
 */
#include "llm/sse_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace zor_core::llm {
namespace sse_reader_test {

// A complete input and the data of its events; an empty want means that the bytes are accepted but
// no event results.
struct SseCase {
  const char* name;
  std::string wire;
  std::vector<std::string> want;
};
void PrintTo(const SseCase& c, std::ostream* os) { *os << c.name; }

// The same reader takes all the pieces, so a line, a CRLF or a character cut in two must be
// completed by the next feed. The chunk size must not be zero, or the loop would not move on;
// substr shortens the last piece.
std::vector<std::string> read_in_chunks(std::string_view wire, size_t chunk) {
  SseReader reader;
  std::deque<std::string> events;
  for (size_t i = 0; i < wire.size(); i += chunk) {
    auto fed = reader.feed(wire.substr(i, chunk), events);
    EXPECT_TRUE(fed.has_value()) << fed.error();
  }
  return {events.begin(), events.end()};
}

class SseReaderTest : public testing::TestWithParam<SseCase> {};

TEST_P(SseReaderTest, SameEventsForAnyChunking) {
  const SseCase& c = GetParam();
  // The first size gives the input whole, even if it were empty. Size 1 cuts at every byte,
  // including inside the BOM, between CR and LF and within Japanese characters.
  for (size_t chunk : {c.wire.size() + 1, size_t{7}, size_t{2}, size_t{1}}) {
    SCOPED_TRACE("chunk size " + std::to_string(chunk));
    EXPECT_EQ(read_in_chunks(c.wire, chunk), c.want);
  }
}

// Data lines of one event are joined with a line feed, and an event is delivered at its blank line
// if it has a data line, even an empty one. After the first BOM is skipped, a second one becomes
// part of the field name, so that line is no longer data. Input that ends without the blank line
// delivers nothing for the open event.
INSTANTIATE_TEST_SUITE_P(
    Cases, SseReaderTest,
    testing::Values(SseCase{"two_events", "data: a\n\ndata: b\n\n", {"a", "b"}},
                    SseCase{"crlf_and_cr", "data: a\r\n\r\ndata: b\r\rdata:c\n\n", {"a", "b", "c"}},
                    SseCase{"bom_skipped",
                            "\xEF\xBB\xBF"
                            "data: x\n\n",
                            {"x"}},
                    SseCase{"second_bom_kept",
                            "\xEF\xBB\xBF\xEF\xBB\xBF"
                            "data: x\n\n",
                            {}},
                    SseCase{"comments_and_other_fields",
                            ": keep-alive\nevent: message\nid: 7\nretry: 10\ndata: x\n\n",
                            {"x"}},
                    SseCase{"multi_line_data", "data: {\"a\":\ndata: 1}\n\n", {"{\"a\":\n1}"}},
                    SseCase{"only_one_space_removed", "data:  two\ndata:none\n\n", {" two\nnone"}},
                    SseCase{"block_without_data", "event: ping\n\n: c\n\n", {}},
                    SseCase{"empty_data_line", "data\n\ndata:\n\n", {"", ""}},
                    SseCase{"japanese_split", "data: 日本語\n\n", {"日本語"}},
                    SseCase{"cut_mid_event_not_delivered", "data: a\n\ndata: b", {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SseReader, InvalidUtf8FailsWithItsPrefixAndStops) {
  SseReader reader;
  std::deque<std::string> events;
  ASSERT_TRUE(reader.feed("data: a\n\n", events).has_value());
  auto fed = reader.feed("data: \xC3(\n\n", events);
  ASSERT_FALSE(fed.has_value());
  // Bytes are counted from zero over the whole stream: the first feed took 9, then "data: " fills
  // 9 to 14, so the bad lead byte is at 15.
  EXPECT_EQ(fed.error(), "UTF8 error: invalid UTF-8 sequence at byte 15 of the stream");
  // After a failure further input is accepted without an error but yields no events.
  EXPECT_TRUE(reader.feed("data: b\n\n", events).has_value());
  EXPECT_EQ(events.size(), 1u);
}

// The sequences are overlong forms, an encoded surrogate, values above U+10FFFF, a character cut
// short by the line end, a lone continuation byte and a byte that UTF-8 does not use.
TEST(SseReader, RefusesEveryMalformedSequence) {
  for (std::string_view bad :
       {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF0\x80\x80\x80",
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE3\x81", "\x80", "\xFF"}) {
    SseReader reader;
    std::deque<std::string> events;
    // Six bytes of "data: " and ten digits put the bad sequence at offset 16; the reported
    // position is where the sequence starts.
    const std::string line = "data: 0123456789" + std::string(bad) + "\n\n";
    auto fed = reader.feed(line, events);
    ASSERT_FALSE(fed.has_value()) << testing::PrintToString(bad);
    EXPECT_EQ(fed.error(), "UTF8 error: invalid UTF-8 sequence at byte 16 of the stream");
  }
  SseReader reader;
  std::deque<std::string> events;
  // Valid neighbours of the refused forms: a four-byte emoji, U+FFFD itself and U+10FFFF, the
  // highest code point.
  ASSERT_TRUE(reader.feed("data: \xF0\x9F\x98\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF\n\n", events));
  EXPECT_EQ(events.size(), 1u);
}

// A line or an event's data past the limit ends the reading, however the bytes come; a line
// or an event just at the limit does not. What was read before is kept.
TEST(SseReader, RefusesALineOrAnEventOverItsLimit) {
  const std::string at_limit = "data: " + std::string(10, 'x');  // 16 bytes
  // The joining line feed counts towards an event: 7 + 1 + 8 = 16 bytes pass, 8 + 1 + 8 = 17 do
  // not. The overlong line has no line end, so the limit must act while the line is still open.
  const std::string cases[][2] = {
      {"data: a\n\n" + at_limit + "\n\n", ""},
      {"data: a\n\n" + at_limit + "y", "Parse error: a line of the stream is longer than 16 bytes"},
      {"data: a\n\ndata: 1234567\ndata: 12345678\n\n", ""},  // an event of 16 bytes
      {"data: a\n\ndata: 12345678\ndata: 12345678\n\n",
       "Parse error: an event of the stream is longer than 16 bytes"},
  };
  for (const auto& [wire, want] : cases) {
    for (size_t chunk : {wire.size(), size_t{3}, size_t{1}}) {
      SCOPED_TRACE(wire + " in chunks of " + std::to_string(chunk));
      SseReader reader(16);
      std::deque<std::string> events;
      std::string failure;
      // Stops at the first failure, since a feed after it would report success.
      for (size_t i = 0; i < wire.size() && failure.empty(); i += chunk) {
        if (auto fed = reader.feed(std::string_view(wire).substr(i, chunk), events); !fed) {
          failure = fed.error();
        }
      }
      EXPECT_EQ(failure, want);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.front(), "a");
    }
  }
}

// What counts as progress: lines that carry something and the blank line that ends an event;
// other blank lines are counted apart, in bytes.
TEST(SseReader, CountsLinesThatCarrySomethingAndBlankBytesApart) {
  SseReader reader;
  std::deque<std::string> events;
  // Blank bytes: 1 for the first LF, 2 for the CRLF, 1 after the comment, which had no data to
  // deliver, and 1 for the last LF. The LF that ends the data event is counted as a line instead.
  ASSERT_TRUE(reader.feed("\n\r\n: ping\n\ndata: a\nevent: x\n\n\n", events).has_value());
  EXPECT_EQ(reader.lines(), 4u);  // the comment, the two fields, the end of the event
  EXPECT_EQ(reader.blank_bytes(), 5u);
}

}  // namespace sse_reader_test
}  // namespace zor_core::llm
