// The one line splitter and the one white-space collapse of the text helpers (util/text.h):
// every module that cuts text into lines or folds white space uses these, each with the rule it
// needs spelled out in a LineSplit. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zor_core::text {

// White_Space runs become one space; leading and trailing White_Space goes.
std::string collapse_white_space(std::string_view utf8);

// What split_lines does with a carriage return that ends a line.
enum class CarriageReturn : std::uint8_t {
  kKept,                   // only LF ends a line; a CR stays in it
  kDroppedBeforeLineFeed,  // a CR right before an LF goes (a last line without LF keeps it)
  kDroppedAtLineEnd,       // also a CR that ends the text
};
struct LineSplit {
  CarriageReturn carriage_return = CarriageReturn::kKept;
  // True: text ending in LF ends with one more, empty line, and empty text is one empty line.
  // False: a final LF starts no line, and empty text has none.
  bool final_empty_line = false;
};
// Lines split at LF, as views into `text`.
std::vector<std::string_view> split_lines(std::string_view text, LineSplit how = {});
// The same, appended to `out`.
void split_lines_into(std::string_view text, std::vector<std::string_view>& out,
                      LineSplit how = {});

}  // namespace zor_core::text
