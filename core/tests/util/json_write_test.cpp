/*
 * Checks the JSON writer against exact text: which characters are escaped, what happens to broken
 * UTF-8, member order, layout and the shortest form of floats. append_string, which adds one
 * string to a buffer, has no expected texts of its own but is held to whatever write_compact gives
 * for the same bytes. Invalid input is in turn compared with text::lossy_utf8, so the writer and
 * the decoder must replace the same sequences.
 */
#include "util/json_write.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/text.h"

namespace zor_core::json {
namespace json_write_test {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControls) {
  const json value = "q\" b\\ nl\n tab\t bell\x07 us\x1f del\x7f 日本 / é";
  EXPECT_EQ(write_compact(value),
            "\"q\\\" b\\\\ nl\\n tab\\t bell\\u0007 us\\u001f del\x7f 日本 / é\"");
}

TEST(JsonWrite, ReplacesInvalidUtf8LikeTheLossyDecoder) {
  // Some literals are split before the b because a hex escape swallows every hex digit that
  // follows: \x98b would be read as one number.
  for (std::string bad : {std::string("a\xE3\x81"),
                          std::string("\xF0\x9F\x98"
                                      "b"),
                          std::string("\xC0\xAF"),
                          std::string("a\xF1\x80\x80\xE1\x80\xC2"
                                      "b")}) {
    SCOPED_TRACE(text::lossy_utf8(bad));
    // The expected side is repaired first, since dump() throws on invalid UTF-8 by default.
    EXPECT_EQ(write_compact(json(bad)), json(text::lossy_utf8(bad)).dump());
    ordered_json object;
    // The bad bytes serve as key and value, because both have to be repaired.
    object[bad] = bad;
    const std::string fixed = text::lossy_utf8(bad);
    EXPECT_EQ(write_pretty(object), "{\n  \"" + fixed + "\": \"" + fixed + "\"\n}");
  }
}

TEST(JsonWrite, AppendedStringIsTheWritersString) {
  // The string with a NUL is given its length; built from the bare literal it would end at "nul".
  std::vector<std::string> texts = {"",
                                    "plain",
                                    "q\" b\\ / 日本 é 😀 del\x7f",
                                    std::string("nul\0in", 6),
                                    "a\xE3\x81",
                                    "\xED\xA0\x80 surrogate",
                                    "\xF4\x90\x80\x80 beyond",
                                    "\xC0\xAF\"\n"};
  // Adds each ASCII byte, NUL included, with a plain letter after it to show that writing goes on.
  for (int c = 0; c < 0x80; ++c) texts.push_back(std::string(1, static_cast<char>(c)) + "x");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text::lossy_utf8(text));
    // Starts with a character already in the buffer, so a function that overwrote instead of
    // appending would fail.
    std::string out = "[";
    append_string(out, text);
    EXPECT_EQ(out, "[" + write_compact(json(text)));
  }
}

// Plain bytes are taken eight at a time: a byte to escape, a multi-byte character or an invalid
// sequence at each position of a word, and across two words, comes out as the writer's.
TEST(JsonWrite, AppendedStringIsTheWritersStringAtEveryOffset) {
  const std::vector<std::string> pieces = {"\"",           "\\",
                                           "\n",           "\x01",
                                           "\x7f",         "é",
                                           "日本",         "😀",
                                           "\xE3\x81",     "\xED\xA0\x80",
                                           "\xC0\xAF",     "\xF4\x90\x80\x80",
                                           "\xFF",         std::string("\0", 1),
                                           "\xEF\xBF\xBF", "\xE1\x80\xC0",
                                           "\xEC\x7F\x80", "\xEE\x80"};
  for (const std::string& piece : pieces) {
    for (size_t before = 0; before < 17; ++before) {
      // With nothing after it, a cut sequence meets the end of the text; with 7 or 9 bytes after
      // it, plain text runs on up to or past a whole word.
      for (size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{9}}) {
        const std::string text = std::string(before, 'a') + piece + std::string(after, 'b');
        SCOPED_TRACE(text::lossy_utf8(text));
        std::string out;
        append_string(out, text);
        EXPECT_EQ(out, write_compact(json(text)));
      }
    }
  }
}

TEST(JsonWrite, KeepsRecordOrderAndSortsObjectsBytewise) {
  ordered_json record;
  record["zeta"] = 1;
  record["alpha"] = 2;
  EXPECT_EQ(write_compact(record), R"({"zeta":1,"alpha":2})");

  json object;
  // Keys are inserted out of order and come out by byte value: B, Z, underscore, a, then the
  // multi-byte key, whose first byte is above all ASCII.
  for (const char* key : {"あ", "a", "Z", "B", "_"}) object[key] = 0;
  EXPECT_EQ(write_compact(object), R"({"B":0,"Z":0,"_":0,"a":0,"あ":0})");
}

TEST(JsonWrite, PrettyUsesTwoSpacesLfAndNoFinalNewline) {
  // Holds an empty object and an empty list, which stay on one line even in the pretty form.
  ordered_json value = {{"a", {1, json::object()}}, {"b", json::array()}, {"c", "x"}};
  EXPECT_EQ(write_pretty(value),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": [],\n  \"c\": \"x\"\n}");
  EXPECT_EQ(write_compact(value), R"({"a":[1,{}],"b":[],"c":"x"})");
}

TEST(JsonWrite, FloatsAreShortestWithSingleAndDoublePrecisionApart) {
  struct Case {
    json value;
    const char* want;
  } cases[] = {
      {f32_value(0.7f), "0.7"},
      {f32_value(0.1f), "0.1"},
      {f32_value(1.5e-45f), "1e-45"},
      {f32_value(3.4028235e38f), "3.4028235e+38"},
      {static_cast<double>(0.7f), "0.699999988079071"},  // what f32_value exists to avoid
      {0.7, "0.7"},
      {0.1 + 0.2, "0.30000000000000004"},
      {14.0, "14.0"},
      {-0.0, "-0.0"},
      {json(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {json(int64_t{-5}), "-5"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_compact(c.value), c.want);
}

}  // namespace json_write_test
}  // namespace zor_core::json
