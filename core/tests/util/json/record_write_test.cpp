/*
 * Checks the text that records and plain values are written as, down to the byte. Local types
 * declare their fields through json_record and json_enum overloads, and to_text follows those
 * tables to produce compact or indented output. Expected strings fix the key order, the treatment
 * of absent members, escaping and number formats; further tests read the output back or compare it
 * with the library's own indented form. Reordering a field table here changes the expected texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/json/record.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"

namespace zor_sample_write {
namespace json = zor_core::json;

enum class State { kIdle, kRunning };
// The pointer has no name and is not read; its type selects the overload for State.
inline const json::Enum<State>& json_enum(const State*) {
  static const json::Enum<State> e{
      "State", "", {json::unit("idle", State::kIdle), json::unit("running", State::kRunning)}};
  return e;
}

struct Inner {
  std::int64_t id = 0;
  double ratio = 0;
};
inline const json::Record<Inner>& json_record(const Inner*) {
  static const json::Record<Inner> record{
      "Inner", "", {json::required("id", &Inner::id), json::required("ratio", &Inner::ratio)}};
  return record;
}

// Declared out of key order, with every kind the writer knows.
struct Outer {
  std::string text;
  std::optional<std::string> note;
  std::optional<std::string> model;
  bool on = false;
  std::uint32_t count = 0;
  State state = State::kIdle;
  std::vector<Inner> rows;
  std::optional<Inner> best;
  std::unordered_map<std::string, std::string> env;
  nlohmann::json extra;
  float scale = 0;
};
// note and model are both optional but differ when absent: note is written as null, while model is
// left out with its key. The order in this table, not the order of the struct's members, is the
// order of the output.
inline const json::Record<Outer>& json_record(const Outer*) {
  static const json::Record<Outer> record{
      "Outer",
      "",
      {json::required("text", &Outer::text), json::optional("note", &Outer::note),
       json::optional("model", &Outer::model).omitted_when_absent(),
       json::required("on", &Outer::on), json::required("count", &Outer::count),
       json::required("state", &Outer::state), json::required("rows", &Outer::rows),
       json::optional("best", &Outer::best), json::defaulted("env", &Outer::env),
       json::required("extra", &Outer::extra), json::required("scale", &Outer::scale)}};
  return record;
}

struct Sorted {
  std::string zeta;
  std::string alpha;
  std::optional<std::string> mid;
};
// The empty braces fill the slot of the initial record, so that the key order can be given after
// it.
inline const json::Record<Sorted>& json_record(const Sorted*) {
  static const json::Record<Sorted> record{
      "Sorted",
      "",
      {json::required("zeta", &Sorted::zeta), json::required("alpha", &Sorted::alpha),
       json::optional("mid", &Sorted::mid)},
      {},
      json::KeyOrder::kByteOrder};
  return record;
}

TEST(RecordWriter, WritesEveryKindInFieldOrder) {
  Outer outer;
  outer.text = "a\"b\\\n\x01日本";
  outer.count = 4294967295u;
  outer.state = State::kRunning;
  outer.rows = {{-7, 2.5}, {1, 3.0}};
  // An unordered_map has no stable iteration order, so the writer has to sort its keys for the
  // text to be predictable. They are listed here as b, a and expected as a, b.
  outer.env = {{"b", "2"}, {"a", "1"}};
  outer.extra = nlohmann::json::parse(R"({"z":1,"a":[null]})");
  // Must be formatted as a float: widened to double it would come out as 0.699999988079071.
  outer.scale = 0.7f;
  EXPECT_EQ(json::to_text(outer),
            R"({"text":"a\"b\\\n\u0001日本","note":null,"on":false,"count":4294967295,)"
            R"("state":"running","rows":[{"id":-7,"ratio":2.5},{"id":1,"ratio":3.0}],)"
            R"("best":null,"env":{"a":"1","b":"2"},"extra":{"a":[null],"z":1},"scale":0.7})");

  outer.model = "m";
  // An empty text is still present, so it is written as "" and not as null.
  outer.note = "";
  outer.best = Inner{0, 0};
  outer.rows.clear();
  outer.env.clear();
  const std::string text = json::to_text(outer);
  EXPECT_NE(text.find(R"("note":"","model":"m","on")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("rows":[],"best":{"id":0,"ratio":0.0},"env":{})"), std::string::npos)
      << text;
}

TEST(RecordWriter, ByteOrderKeysKeepNulls) {
  // The fields are declared zeta, alpha, mid and come out sorted by key. The absent mid keeps its
  // place as null.
  EXPECT_EQ(json::to_text(Sorted{"z", "a", std::nullopt}),
            R"({"alpha":"a","mid":null,"zeta":"z"})");
}

TEST(RecordWriter, WrittenTextReadsBackToTheSameRecord) {
  Outer outer;
  outer.text = "x";
  outer.rows = {{3, 0.1}};
  // extra is a required field, so this also shows that a null counts as present when read back.
  outer.extra = nullptr;
  auto back = json::from_text<Outer>(json::to_text(outer));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->rows.size(), 1u);
  // Exact comparison is intended: the written digits must lead back to the same double.
  EXPECT_EQ(back->rows[0].ratio, 0.1);
  EXPECT_FALSE(back->model.has_value());
}

TEST(RecordWriter, TopLevelValues) {
  EXPECT_EQ(json::to_text(std::optional<Inner>()), "null");
  // Written JSON uses an exponent for large numbers, unlike float_text, which spells 1e21 out for
  // messages.
  EXPECT_EQ(json::to_text(std::optional<Inner>(Inner{1, 1e21})), R"({"id":1,"ratio":1e+21})");
  EXPECT_EQ(json::to_text(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, whose three bytes are EF BF BD; 0x7F
  // passes through unescaped.
  EXPECT_EQ(json::to_text(std::string("\x7f\xff")), "\"\x7f\xEF\xBF\xBD\"");
  EXPECT_EQ(json::to_text(std::map<std::string, bool>{{"k", true}}), R"({"k":true})");
}

TEST(RecordWriter, FloatingPointTexts) {
  // JSON has no form for NaN or infinity, so both become null.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {2.5, "2.5"},
      {10.0 / 3.0, "3.3333333333333335"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json::to_text(value), text);
    // std::stod would throw on the text null. Since -0.0 equals 0.0, the sign of zero is checked
    // by the text comparison above, not by this one.
    if (std::isfinite(value)) {
      EXPECT_EQ(std::stod(json::to_text(value)), value);
    }
  }
}

// The pretty form is the compact text laid out again: the library's indented form, byte for
// byte, whatever the strings hold.
TEST(RecordWriter, PrettyLayoutIsTheIndentedForm) {
  // Strings full of brackets, commas and colons check that layout ignores them. The runs of
  // backslashes matter for finding a string's end: in "x\\" the second backslash is itself
  // escaped, so the quote after it closes the string.
  const char* const texts[] = {
      R"({})",
      R"([])",
      R"("a{b}[c],d:e")",
      R"(-1.5e+300)",
      R"({"k":{},"l":[],"m":[{}],"n":[[]],"o":{"p":[1,2,{"q":null}]}})",
      R"({"\"{[":"\\","\\\"":",:","a":"\u0001\n日本","b":[true,false]})",
      R"([{"a":"x\\"},"\\\\\"",[{"b":{}}]])",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto value = json::parse_value(text);
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(json::pretty_layout(json::write_compact(*value)), json::write_pretty(*value));
  }
  Outer outer;
  outer.rows = {{3, 0.5}};
  const std::string compact = json::to_text(outer);
  EXPECT_EQ(json::to_text(outer, json::JsonForm::kCompact), compact);
  // ordered_json keeps the keys as they were written; nlohmann::json would sort them and the
  // comparison would fail.
  auto ordered = json::from_text<nlohmann::ordered_json>(compact);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(json::to_text(outer, json::JsonForm::kPretty), json::write_pretty(*ordered));
  // At depth 1 every line after the first is indented one unit further.
  EXPECT_EQ(json::to_text(Inner{1, 2.5}, json::JsonForm::kPretty, 1),
            "{\n    \"id\": 1,\n    \"ratio\": 2.5\n  }");
}

}  // namespace zor_sample_write
