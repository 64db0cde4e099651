/*
 * Builds the store's errors and turns them into the text a caller shows. The factories put their
 * text into detail, and three of them also set a typed field (sqlite_code, mode or stored_dim)
 * that callers can read without parsing. display() then picks a prefix by kind, so the same detail
 * reads differently under each kind.
 */
#include "store/error.h"

#include <utility>

#include "store/schema.h"
#include "util/error_record.h"

namespace zor_core::store {

std::string_view search_mode_name(SearchMode mode) {
  switch (mode) {
    case SearchMode::kLinked:
      return "Linked";
    case SearchMode::kExact:
      return "Exact";
    case SearchMode::kSemantic:
      return "Semantic";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Linked";
}

StoreError StoreError::sqlite(int code, std::string message) {
  StoreError e = error_of(Kind::kSqlite, &StoreError::detail, std::move(message));
  // The code stays out of display(): query_one's SQLITE_DONE error shows just "sqlite: Query
  // returned no rows".
  e.sqlite_code = code;
  return e;
}

StoreError StoreError::not_found(std::string what) {
  return error_of(Kind::kNotFound, &StoreError::detail, std::move(what));
}

StoreError StoreError::unsupported_search_mode(SearchMode mode) {
  StoreError e = error_of(Kind::kUnsupportedSearchMode, &StoreError::detail,
                          std::string(search_mode_name(mode)));
  e.mode = mode;
  return e;
}

StoreError StoreError::vault(std::string vault_error_text) {
  return error_of(Kind::kVault, &StoreError::detail, std::move(vault_error_text));
}

StoreError StoreError::vec_unavailable(std::string message) {
  return error_of(Kind::kVecUnavailable, &StoreError::detail, std::move(message));
}

StoreError StoreError::embedding_mismatch(std::string stored_model_id, int64_t stored_dim) {
  StoreError e =
      error_of(Kind::kEmbeddingMismatch, &StoreError::detail, std::move(stored_model_id));
  e.stored_dim = stored_dim;
  return e;
}

std::string StoreError::display() const {
  switch (kind) {
    case Kind::kSqlite:
      return "sqlite: " + detail;
    case Kind::kNotFound:
      return "not found: " + detail;
    case Kind::kUnsupportedSearchMode:
      return "search mode not implemented yet: " + detail;
    case Kind::kVault:
      return "vault: " + detail;
    case Kind::kVecUnavailable:
      return "sqlite-vec extension not loaded: " + detail;
    case Kind::kEmbeddingMismatch:
      // detail holds the stored model id here, so the first pair is what the database has and the
      // second what this build expects.
      return fmt::format(
          "embedding meta mismatch: db=({}, {}), expected=({}, {}). "
          "ベクタの再生成が必要（vec0 の次元は ALTER 不可）",
          detail, stored_dim, kEmbeddingModelId, kEmbeddingDim);
  }
  return detail;
}

}  // namespace zor_core::store
