/*
 * Builds full-text match expressions and fuses ranked id lists, in two independent functions that
 * share no state.
 */
#include "search/hybrid_merge.h"

#include <algorithm>
#include <unordered_map>

#include "util/text.h"

namespace zor_core::search {

// The input a "b gives "a" """b": the typed quote is doubled inside its own phrase.
std::string fts_match_expr(std::string_view query) {
  std::string out;
  size_t pos = 0;
  bool in_word = false;
  while (pos < query.size()) {
    const size_t start = pos;
    const char32_t c = text::decode_next(query, pos);
    if (text::is_white_space(c)) {
      if (in_word) out.push_back('"');
      in_word = false;
      continue;
    }
    if (!in_word) {
      if (!out.empty()) out.push_back(' ');
      out.push_back('"');
      in_word = true;
    }
    if (c == U'"') {
      out.append("\"\"");
    } else {
      out.append(query.substr(start, pos - start));
    }
  }
  if (in_word) out.push_back('"');
  return out;
}

std::vector<FusedId> rrf_merge(std::span<const std::vector<std::string>> lists, double k) {
  std::vector<FusedId> fused;
  std::unordered_map<std::string, size_t> index;
  for (const auto& list : lists) {
    for (size_t p = 0; p < list.size(); ++p) {
      // The map holds positions, not pointers, because fused may reallocate as it grows.
      auto [it, inserted] = index.try_emplace(list[p], fused.size());
      if (inserted) fused.push_back(FusedId{list[p], 0.0});
      // With k = 60, an id first in one list and third in another scores 1/61 + 1/63, about
      // 0.0323.
      fused[it->second].score += 1.0 / (static_cast<double>(p + 1) + k);
    }
  }
  std::stable_sort(fused.begin(), fused.end(),
                   [](const FusedId& a, const FusedId& b) { return a.score > b.score; });
  return fused;
}

}  // namespace zor_core::search
