/*
 * Folds white space into a new string and cuts text into lines that are views into the input, so
 * that input must outlive the lines.
 */
#include "util/text_lines.h"

#include "util/text.h"

namespace zor_core::text {

std::string collapse_white_space(std::string_view utf8) {
  std::string out;
  bool pending_space = false;
  size_t pos = 0;
  while (pos < utf8.size()) {
    const size_t start = pos;
    if (is_white_space(decode_next(utf8, pos))) {
      // White space before any output leaves this false, which drops a leading run; a trailing run
      // sets it, but no later scalar writes the space.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    // Copies the source bytes rather than the decoded scalar, so malformed input is kept as it is.
    out.append(utf8.substr(start, pos - start));
  }
  return out;
}

void split_lines_into(std::string_view text, std::vector<std::string_view>& out, LineSplit how) {
  size_t start = 0;
  // With final_empty_line, "a\n" gets a second pass at start == 2: find fails, an empty line is
  // pushed and the break ends the loop.
  while (start < text.size() || (how.final_empty_line && start == text.size())) {
    const size_t lf = text.find('\n', start);
    const bool has_lf = lf != std::string_view::npos;
    std::string_view line = text.substr(start, (has_lf ? lf : text.size()) - start);
    const bool drop_cr = how.carriage_return == CarriageReturn::kDroppedAtLineEnd ||
                         (how.carriage_return == CarriageReturn::kDroppedBeforeLineFeed && has_lf);
    if (drop_cr && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (!has_lf) break;
    start = lf + 1;
  }
}

std::vector<std::string_view> split_lines(std::string_view text, LineSplit how) {
  std::vector<std::string_view> lines;
  split_lines_into(text, lines, how);
  return lines;
}

}  // namespace zor_core::text
