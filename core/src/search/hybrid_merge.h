// Text operations shared by the store's search and the help search: a safe FTS5 MATCH
// expression built from free text, and reciprocal rank fusion of ranked id lists. Pure
// functions, thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zor_core::search {

// The k every caller fuses with.
inline constexpr double kRrfK = 60.0;

// Every word of the query (split at runs of Unicode White_Space, U+3000 included) as one quoted
// phrase, its double quotes doubled, joined by one space: FTS5 reads the conjunction of the
// phrases, and operators typed by the user (OR, NOT, NEAR, *, ^, column filters, parentheses)
// are plain text. A query without words gives the empty text.
std::string fts_match_expr(std::string_view query);

struct FusedId {
  std::string id;
  double score = 0.0;
  bool operator==(const FusedId&) const = default;
};

// Reciprocal rank fusion: each list adds 1 / (position + k) to the id at each position
// (positions from 1; an id twice in one list gets both). Highest score first; equal scores keep
// the order in which their ids were first met.
std::vector<FusedId> rrf_merge(std::span<const std::vector<std::string>> lists, double k);

}  // namespace zor_core::search
