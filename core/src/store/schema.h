// The store's schema: its version, the built-in embedding constants, and the migration run that
// brings a database file of any earlier version to the current one.
//
// Each step commits on its own with its version, so a failed run leaves the file at the last
// step that committed, and the next open continues from there. Migrations run on a connection
// no store operation can reach yet (the open sequence, or an archive file's own connection).
#pragma once

#include <cstdint>
#include <string_view>

#include "store/error.h"

namespace zor_core::store {

class Connection;

// The version every opened database has after the migration run.
inline constexpr int kSchemaVersion = 26;

// The embedding model and dimension written into embedding_meta and the vector table.
inline constexpr std::string_view kEmbeddingModelId = "Qwen3-Embedding-0.6B";
inline constexpr int64_t kEmbeddingDim = 1024;

// Every step above the stored user_version, then the check that the version is kSchemaVersion;
// otherwise "user_version ({}) != SCHEMA_VERSION ({})" (as kSqlite). A failing statement is
// returned as kSqlite; its step is rolled back, the earlier steps stay committed. Then the
// indexes that no step makes are created where missing (the chat's time indexes on messages,
// tool_events and error_events: (conversation_id, created_at, id)); the version stays.
StoreResult<void> run_migrations(Connection& conn);
// The steps above the stored version up to and including last_step, without the final check
// (old versions are made this way in tests).
StoreResult<void> run_migration_steps(Connection& conn, int last_step);

// "PRAGMA user_version".
StoreResult<int64_t> read_user_version(Connection& conn);
// The code of step 17: turn_stats becomes round_stats, when it exists.
StoreResult<void> rename_turn_stats(Connection& conn);
// The code of step 20: tasks gains project_id (with its index) and cwd, each when missing.
StoreResult<void> add_task_columns(Connection& conn);

}  // namespace zor_core::store
