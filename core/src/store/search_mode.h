// The ways the store's search can run. Kept apart from the search module so the store's error
// type can name a mode without pulling in the search code.
#pragma once

#include <string_view>

namespace zor_core::store {

enum class SearchMode {
  kLinked = 0,    // substring search over messages linked to an issue
  kExact = 1,     // not implemented: always fails with UnsupportedSearchMode
  kSemantic = 2,  // full-text search over every search row, both indexes fused
};

// "Linked", "Exact", "Semantic".
std::string_view search_mode_name(SearchMode mode);

}  // namespace zor_core::store
