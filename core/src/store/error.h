// StoreError: the one error type of every store operation, and StoreResult<T>. The six kinds and
// their display texts are fixed; callers outside the store show an error by display().
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "store/search_mode.h"
#include "util/result.h"

namespace zor_core::store {

struct StoreError {
  enum class Kind {
    kSqlite,                 // "sqlite: {}" the database library's own text
    kNotFound,               // "not found: {}" the text the operation built ("conversation <id>")
    kUnsupportedSearchMode,  // "search mode not implemented yet: {}" the mode's name
    kVault,                  // "vault: {}" the vault error's text
    kVecUnavailable,         // "sqlite-vec extension not loaded: {}" the library's text
    kEmbeddingMismatch,      // stored model id (detail) and dimension (stored_dim)
  };

  Kind kind = Kind::kSqlite;
  std::string detail;
  // kSqlite: the library's extended result code (SQLITE_ERROR where the store made the error).
  int sqlite_code = 0;
  // kUnsupportedSearchMode: the mode asked for.
  SearchMode mode = SearchMode::kLinked;
  // kEmbeddingMismatch: the stored dimension.
  int64_t stored_dim = 0;

  static StoreError sqlite(int code, std::string message);
  static StoreError not_found(std::string what);
  static StoreError unsupported_search_mode(SearchMode mode);
  // vault_error_text is the vault error's own display ("io: ..." for an I/O failure).
  static StoreError vault(std::string vault_error_text);
  static StoreError vec_unavailable(std::string message);
  static StoreError embedding_mismatch(std::string stored_model_id, int64_t stored_dim);

  std::string display() const;
  bool is_not_found() const { return kind == Kind::kNotFound; }
};

template <typename T>
using StoreResult = Result<T, StoreError>;

}  // namespace zor_core::store

template <>
struct fmt::formatter<zor_core::store::StoreError> : fmt::formatter<std::string> {
  auto format(const zor_core::store::StoreError& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};
