// Seeded random texts, valid and broken, through every entry point of the reader. Bounded and
// deterministic; the libFuzzer target (fuzz/json_reader_fuzz.cpp) explores further.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/json/record.h"
#include "util/json/sample_records.h"
#include "util/json/text_reader.h"

namespace zor_sample {
namespace random_input_test {

namespace j = zor_core::json;

// All choices come from one seeded engine, so a text depends on every draw before it: adding or
// reordering a draw changes the texts that follow. The engine's sequence is fixed by the C++
// standard but the distribution's is not, so another standard library may give other texts for the
// same seed.
class TextMaker {
 public:
  explicit TextMaker(std::uint32_t seed) : rng_(seed) {}

  // Builds well-formed JSON by recursion. From depth 6 on the pick is out of 6, so the array and
  // object cases can't come up and the recursion ends; containers occur at depths 0 to 5.
  std::string value(int depth) {
    std::string out = space();
    switch (pick(depth > 5 ? 6 : 8)) {
      case 0:
        out += pick_of({"null", "true", "false"});
        break;
      case 1:
        out += number();
        break;
      case 2:
      case 3:
        out += string();
        break;
      case 4:
      case 5:
        out += pick_of({"0", "-1", "\"a\"", "[]", "{}"});
        break;
      case 6: {
        out += '[';
        const int n = pick(4);
        for (int i = 0; i < n; ++i) out += (i ? "," : "") + value(depth + 1);
        out += space() + ']';
        break;
      }
      default: {
        out += '{';
        const int n = pick(4);
        for (int i = 0; i < n; ++i) {
          // Keys come from a list of five, so an object can repeat one. Both parsers must then
          // agree on which value is kept.
          out += (i ? "," : "") + space() + key() + space() + ":" + value(depth + 1);
        }
        out += space() + '}';
      }
    }
    return out + space();
  }

  // A few edits with bytes that matter to JSON.
  std::string mutate(std::string text) {
    static const std::string kBytes =
        "[]{},:\"\\-+.0123456789eEnulltrfas \t\n\r\x01\x7f\xC3\xA9\xFF";
    const int edits = 1 + pick(3);
    for (int e = 0; e < edits; ++e) {
      // An earlier edit can erase a one-byte text such as 0 completely, and pick must not be
      // called with 0. On an empty text only the insertion has an effect.
      const std::size_t at = text.empty() ? 0 : static_cast<std::size_t>(pick(text.size()));
      const char c = kBytes[static_cast<std::size_t>(pick(kBytes.size()))];
      switch (pick(3)) {
        case 0:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        case 1:
          if (!text.empty()) text.erase(at, 1);
          break;
        default:
          if (!text.empty()) text[at] = c;
      }
    }
    return text;
  }

 private:
  // Both bounds of the distribution are inclusive, hence n - 1. n must be at least 1: for 0 the
  // subtraction wraps round to the largest size_t.
  int pick(std::size_t n) {
    return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_));
  }
  std::string pick_of(std::initializer_list<const char*> items) {
    return *(items.begin() + pick(items.size()));
  }
  std::string space() { return pick_of({"", "", "", " ", "\n", "\t ", "\r\n"}); }
  std::string number() {
    // Holds the edges of the 64-bit integers, the value one past each, and 1e400, which is beyond
    // a double.
    return pick_of({"0", "-0", "7", "-12", "3.25", "1e3", "-2.5E-3", "18446744073709551615",
                    "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1e400",
                    "4.9e-324", "123456789012345678901234567890"});
  }
  std::string key() {
    return pick_of({"\"path\"", "\"choices\"", "\"theme\"", "\"a\"", "\"\\u00e9\""});
  }
  std::string string() {
    return pick_of({"\"\"", "\"x\"", "\"日本\"", "\"a\\nb\"", "\"\\ud83d\\ude00\"", "\"\\\"\"",
                    "\"\\u0000\"", "\"path\""});
  }

  std::mt19937 rng_;
};

void check_one(const std::string& text) {
  // nlohmann stops at a NUL byte outside strings, so it only judges texts without one.
  const bool oracle = text.find('\0') == std::string::npos;
  auto built = j::parse_value(text);
  auto checked = j::check_syntax(text);
  // Fatal because the code below reads both errors, or the built value, on the strength of this
  // agreement.
  ASSERT_EQ(built.has_value(), checked.has_value());
  if (!built) {
    EXPECT_EQ(built.error(), checked.error());
    // nlohmann has neither the nesting limit nor the range check.
    if (built.error().message != j::kRecursionLimitExceeded &&
        built.error().message != j::kNumberOutOfRange && oracle) {
      EXPECT_FALSE(nlohmann::json::accept(text)) << built.error().display();
    }
  } else {
    if (oracle) {
      ASSERT_TRUE(nlohmann::json::accept(text));
      EXPECT_EQ(*built, nlohmann::json::parse(text));
    }
    // A well-formed value is skipped as an unknown member.
    auto skipped = j::from_text<SetCwdArgs>("{\"x\":" + text + ",\"path\":\"a\"}");
    // path is required and stands behind the skipped value, so success shows that the skip ended
    // at the right byte.
    EXPECT_TRUE(skipped.has_value()) << skipped.error().display();
  }
  // Typed reading ends with a record or a positioned error, never anything else.
  for (auto error : {j::from_text<WireResponse>(text).transform([](auto&&) { return 0; }),
                     j::from_text<MiniSettings>(text).transform([](auto&&) { return 0; }),
                     j::from_text<DocxEditArgs>(text).transform([](auto&&) { return 0; })}) {
    // Mapping each success to 0 gave the three results one type, which the braced list needs.
    if (!error) {
      EXPECT_TRUE(error.error().has_position()) << error.error().message;
    }
  }
}

TEST(RandomInput, ReaderAgreesWithItselfAndWithAnotherParser) {
  TextMaker maker(20240611);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = maker.value(0);
    SCOPED_TRACE(text);
    check_one(text);
    check_one(maker.mutate(text));
    // A fatal assertion leaves check_one only, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

}  // namespace random_input_test
}  // namespace zor_sample
