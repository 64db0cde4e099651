// The store's schema: its version, the built-in embedding constants and the migration run that
// brings any earlier database file to the current version.
#pragma once

#include <cstdint>
#include <string_view>

namespace zor_core::store {

// The version every opened database has after the migration run.
inline constexpr int kSchemaVersion = 26;

// The embedding model and dimension written into embedding_meta and the vector table.
inline constexpr std::string_view kEmbeddingModelId = "Qwen3-Embedding-0.6B";
inline constexpr int64_t kEmbeddingDim = 1024;

}  // namespace zor_core::store
