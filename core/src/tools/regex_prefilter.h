// Which texts cannot hold a match of a regular expression, told without running it: RE2's
// prefilter names the literals every match holds (lowercased, as an and/or tree), and a text
// that lacks them need not be searched. search_files asks it of each block before RE2 runs.
// The literals are looked for with ASCII letters of either case, and with ſ (U+017F) and K
// (U+212A) taken for s and k: those two are the only runes beyond ASCII that RE2 lowers into
// ASCII (a test checks every rune of the BMP). A literal with bytes beyond ASCII is taken as
// present, so no text is skipped for it.
// Immutable once made; any thread.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zor_core::tools {

class RegexPrefilter {
 public:
  // Null when the pattern does not compile, or no literal of it would ever skip a text.
  static std::unique_ptr<RegexPrefilter> make(const std::string& pattern,
                                              const RE2::Options& options);

  // False only when no match of the pattern lies anywhere in `text`.
  bool may_match(std::string_view text) const;

 private:
  RegexPrefilter() = default;

  std::vector<std::string> literals_;  // lowercase ASCII, the longest first
  std::vector<uint32_t> bits_;         // each literal's bit in a set of literals found
  std::vector<size_t> anchors_;        // each literal's rarest byte, the one scanned for
  uint32_t present_ = 0;               // the literals beyond ASCII, always taken as found
  std::vector<bool> passes_;           // by the set of literals found
};

}  // namespace zor_core::tools
