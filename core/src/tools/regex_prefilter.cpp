#include "tools/regex_prefilter.h"

#include <re2/filtered_re2.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace zor_core::tools {
namespace {

// Shorter literals are in nearly every text: not worth a scan.
constexpr int kMinLiteralBytes = 3;
// The verdict for every set of found literals is tabled, so their number is kept small.
constexpr size_t kMaxLiterals = 8;

// Bytes from the most to the least frequent in source code and prose, roughly; a byte not
// listed is rarer than all of them. A literal is scanned for at its rarest byte.
constexpr std::string_view kByFrequency =
    " etaoinsrlcdhupmfg_\n.,;()=*/-bywvk0x1\"#2{}>:<[]'\tjzq3456789&|!+%$\\@~?^`";

// The runes beyond ASCII that RE2 lowers into ASCII: ſ to s and K to k.
constexpr std::string_view kLongS = "\xC5\xBF";
constexpr std::string_view kKelvin = "\xE2\x84\xAA";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

size_t rarest_byte(std::string_view literal) {
  size_t best = 0;
  size_t best_rank = 0;
  for (size_t i = 0; i < literal.size(); ++i) {
    const size_t at = kByFrequency.find(literal[i]);
    const size_t rank = at == std::string_view::npos ? kByFrequency.size() : at;
    if (rank > best_rank || i == 0) {
      best = i;
      best_rank = rank;
    }
  }
  return best;
}

bool holds_at(std::string_view text, size_t start, std::string_view literal) {
  for (size_t j = 0; j < literal.size(); ++j)
    if (ascii_lower(text[start + j]) != literal[j]) return false;
  return true;
}

// Whether `text` holds `literal` (lowercase ASCII) with its letters in either case. Both cases
// of the byte at `anchor` are scanned for side by side, each candidate checked whole.
bool holds_ascii(std::string_view text, std::string_view literal, size_t anchor) {
  if (text.size() < literal.size()) return false;
  const char* const begin = text.data();
  const char* const end = begin + (text.size() - literal.size()) + anchor + 1;  // after the last
  const auto next = [end](char c, const char* from) {
    if (from >= end) return end;
    const void* hit = std::memchr(from, c, static_cast<size_t>(end - from));
    return hit ? static_cast<const char*>(hit) : end;
  };
  const char lower = literal[anchor];
  const char upper = ascii_upper(lower);
  const char* low = next(lower, begin + anchor);
  const char* up = upper == lower ? end : next(upper, begin + anchor);
  while (low < end || up < end) {
    const char* at = nullptr;
    if (low < up) {
      at = low;
      low = next(lower, low + 1);
    } else {
      at = up;
      up = next(upper, up + 1);
    }
    if (holds_at(text, static_cast<size_t>(at - begin) - anchor, literal)) return true;
  }
  return false;
}

bool found(std::string_view text, std::string_view literal, size_t anchor) {
  if (holds_ascii(text, literal, anchor)) return true;
  // A match may spell an s or a k as ſ or K: a text holding one is searched, whatever else.
  if (literal.find('s') != std::string_view::npos && text.find(kLongS) != std::string_view::npos)
    return true;
  return literal.find('k') != std::string_view::npos &&
         text.find(kKelvin) != std::string_view::npos;
}

// Only lowercase ASCII is looked for; anything else could be spelt in ways the scan misses.
bool scannable(std::string_view literal) {
  return !literal.empty() && std::all_of(literal.begin(), literal.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
  });
}

}  // namespace

std::unique_ptr<RegexPrefilter> RegexPrefilter::make(const std::string& pattern,
                                                     const RE2::Options& options) {
  re2::FilteredRE2 filter(kMinLiteralBytes);
  int id = 0;
  if (filter.Add(pattern, options, &id) != RE2::NoError) return nullptr;
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  if (atoms.empty() || atoms.size() > kMaxLiterals) return nullptr;

  std::unique_ptr<RegexPrefilter> out(new RegexPrefilter());
  // Longer literals first: they are the likelier to be missing, which ends the scan soonest.
  std::vector<size_t> order(atoms.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return atoms[a].size() > atoms[b].size(); });
  for (const size_t i : order) {
    const uint32_t bit = uint32_t{1} << i;
    if (!scannable(atoms[i])) {
      out->present_ |= bit;
      continue;
    }
    out->literals_.push_back(atoms[i]);
    out->bits_.push_back(bit);
    out->anchors_.push_back(rarest_byte(atoms[i]));
  }
  out->passes_.resize(size_t{1} << atoms.size());
  std::vector<int> matched;
  std::vector<int> potentials;
  for (size_t set = 0; set < out->passes_.size(); ++set) {
    matched.clear();
    for (size_t i = 0; i < atoms.size(); ++i)
      if ((set >> i) & 1) matched.push_back(static_cast<int>(i));
    filter.AllPotentials(matched, &potentials);
    out->passes_[set] = !potentials.empty();
  }
  if (out->passes_[out->present_]) return nullptr;
  return out;
}

bool RegexPrefilter::may_match(std::string_view text) const {
  uint32_t found_set = present_;
  uint32_t unknown = 0;
  for (const uint32_t bit : bits_) unknown |= bit;
  // The verdict only grows with what is found, so the scan stops once the rest cannot change it.
  for (size_t i = 0; i < literals_.size(); ++i) {
    if (passes_[found_set]) return true;
    if (!passes_[found_set | unknown]) return false;
    unknown &= ~bits_[i];
    if (found(text, literals_[i], anchors_[i])) found_set |= bits_[i];
  }
  return passes_[found_set];
}

}  // namespace zor_core::tools
