/*
 * Builds and upgrades the database through numbered steps, with SQLite's user_version recording
 * the last one applied. run_migrations applies each later step in order, checks the version
 * reached and then adds the time indexes. Most steps are SQL text chosen by step_sql; steps 17 and
 * 20 are functions, because they inspect the existing tables first. apply_step puts the change and
 * the new version in one transaction, so they commit together. Steps build on the tables left by
 * earlier ones, so their order matters.
 */
#include "store/schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/db.h"

namespace zor_core::store {
namespace {

// This is the starting point, not the final layout: later steps drop documents, issue_relates and
// several columns of issues. The references have no ON DELETE action, so with foreign keys
// enforced a conversation cannot be deleted while messages still point at it.
constexpr std::string_view kStep1 = R"sql(
CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  title TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  author TEXT NOT NULL,
  text TEXT NOT NULL,
  created_at TEXT NOT NULL,
  device TEXT NOT NULL DEFAULT 'local'
);
CREATE INDEX idx_messages_conversation ON messages(conversation_id);
CREATE TABLE issues (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open',
  summary TEXT NOT NULL DEFAULT '',
  summary_dirty INTEGER NOT NULL DEFAULT 0,
  parent_id TEXT REFERENCES issues(id),
  created_from TEXT REFERENCES messages(id),
  closed_by TEXT REFERENCES messages(id),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE issue_relates (
  a TEXT NOT NULL REFERENCES issues(id),
  b TEXT NOT NULL REFERENCES issues(id),
  PRIMARY KEY (a, b)
);
CREATE TABLE message_issues (
  message_id TEXT NOT NULL REFERENCES messages(id),
  issue_id TEXT NOT NULL REFERENCES issues(id),
  linked_by TEXT NOT NULL,
  PRIMARY KEY (message_id, issue_id)
);
CREATE INDEX idx_message_issues_issue ON message_issues(issue_id);
CREATE TABLE summary_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  issue_id TEXT NOT NULL REFERENCES issues(id),
  summary TEXT NOT NULL,
  corrected_by TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX idx_summary_history_issue ON summary_history(issue_id);
CREATE TABLE documents (
  id TEXT PRIMARY KEY,
  filename TEXT NOT NULL,
  mime TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  raw_path TEXT NOT NULL,
  message_id TEXT NOT NULL REFERENCES messages(id)
);)sql";

// The view puts messages and tool events into one shape. kind tells them apart, and a tool event
// shows its name as text with an empty role. Each branch must give the same number of columns in
// the same order.
constexpr std::string_view kStep2 = R"sql(
CREATE TABLE tool_events (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  name TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX idx_tool_events_conversation ON tool_events(conversation_id);
CREATE VIEW chat_view AS
  SELECT id, conversation_id, 'message' AS kind, author AS role, text, created_at FROM messages
  UNION ALL
  SELECT id, conversation_id, 'tool' AS kind, '' AS role, name AS text, created_at
    FROM tool_events;)sql";

// Counts are kept per pair of tool and argument signature; steps 5 and 6 rebuild this table with
// other keys.
constexpr std::string_view kStep3 = R"sql(
CREATE TABLE tool_usage_stats (
  tool_name TEXT NOT NULL,
  arg_signature TEXT NOT NULL,
  call_count INTEGER NOT NULL DEFAULT 1,
  first_used_at TEXT NOT NULL,
  last_used_at TEXT NOT NULL,
  PRIMARY KEY (tool_name, arg_signature)
);)sql";

// SQLite accepts a new NOT NULL column only with a non-null default, so existing rows get a
// failure_count of 0. last_error may be NULL and needs no default.
constexpr std::string_view kStep4 = R"sql(
ALTER TABLE tool_usage_stats ADD COLUMN failure_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tool_usage_stats ADD COLUMN last_error TEXT;)sql";

// SQLite cannot change a primary key in place, so the table is dropped and made again with one row
// per tool. The old counts are not copied.
constexpr std::string_view kStep5 = R"sql(
DROP TABLE IF EXISTS tool_usage_stats;
CREATE TABLE tool_usage_stats (
  tool_name TEXT PRIMARY KEY,
  call_count INTEGER NOT NULL DEFAULT 0,
  failure_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  first_used_at TEXT NOT NULL,
  last_used_at TEXT NOT NULL
);)sql";

// The key becomes the pair of tool and signature again, with the failure columns now part of the
// table. As in step 5, the counts start from nothing.
constexpr std::string_view kStep6 = R"sql(
DROP TABLE IF EXISTS tool_usage_stats;
CREATE TABLE tool_usage_stats (
  tool_name TEXT NOT NULL,
  arg_signature TEXT NOT NULL,
  call_count INTEGER NOT NULL DEFAULT 0,
  failure_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  first_used_at TEXT NOT NULL,
  last_used_at TEXT NOT NULL,
  PRIMARY KEY (tool_name, arg_signature)
);)sql";

// Existing conversations get a NULL project_id. The index also serves project deletion, which must
// find the conversations whose project_id is to be cleared.
constexpr std::string_view kStep7 = R"sql(
CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  root_path TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
ALTER TABLE conversations ADD COLUMN project_id TEXT REFERENCES projects(id) ON DELETE SET NULL;
CREATE INDEX idx_conversations_project ON conversations(project_id);)sql";

// Step 17 renames this table to round_stats and its two turn columns to match, so later code must
// use the new names.
constexpr std::string_view kStep8 = R"sql(
CREATE TABLE turn_stats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  turns_used INTEGER NOT NULL,
  max_turns INTEGER NOT NULL,
  created_at TEXT NOT NULL
);)sql";

// SQLite has no statement to alter a view, so adding the error branch means dropping chat_view and
// creating it whole. Steps 18 and 23 do the same, each repeating the branches it keeps.
constexpr std::string_view kStep9 = R"sql(
CREATE TABLE error_events (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  message TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX idx_error_events_conversation ON error_events(conversation_id);
DROP VIEW chat_view;
CREATE VIEW chat_view AS
  SELECT id, conversation_id, 'message' AS kind, author AS role, text, created_at FROM messages
  UNION ALL
  SELECT id, conversation_id, 'tool' AS kind, '' AS role, name AS text, created_at
    FROM tool_events
  UNION ALL
  SELECT id, conversation_id, 'error' AS kind, '' AS role, message AS text, created_at
    FROM error_events;)sql";

// The primary key on conversation_id allows one plan per conversation and is the conflict target
// of the upsert in plan.cpp. steps and done hold JSON arrays as text.
constexpr std::string_view kStep10 = R"sql(
CREATE TABLE plan_state (
  conversation_id TEXT PRIMARY KEY REFERENCES conversations(id),
  goal TEXT NOT NULL,
  steps TEXT NOT NULL,
  done TEXT NOT NULL,
  updated_at TEXT NOT NULL
);)sql";

// Deleting an issue clears this pointer and leaves the conversation in place.
constexpr std::string_view kStep11 = R"sql(
ALTER TABLE conversations ADD COLUMN current_issue_id TEXT REFERENCES issues(id) ON DELETE SET NULL;
CREATE INDEX idx_conversations_current_issue ON conversations(current_issue_id);)sql";

// Both FTS5 tables are external-content indexes that share searchable's rowids, so the triggers
// must keep them in step. Removing an entry takes FTS5's 'delete' command with the old text
// exactly as it was indexed, hence the old.text and old.text_lindera values; other text would
// corrupt the index. The update trigger therefore removes the old entries before adding the new
// ones. text_lindera holds text already split into words, which unicode61 then separates.
constexpr std::string_view kStep12 = R"sql(
CREATE TABLE searchable (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  text_lindera TEXT NOT NULL,
  source_id TEXT NOT NULL,
  chunk_seq INTEGER,
  chunk_pos INTEGER
);
CREATE INDEX idx_searchable_source ON searchable(source_id);
CREATE VIRTUAL TABLE searchable_fts_trigram USING fts5(
  text, content='searchable', content_rowid='rowid', tokenize='trigram'
);
CREATE VIRTUAL TABLE searchable_fts_lindera USING fts5(
  text, content='searchable', content_rowid='rowid', tokenize='unicode61'
);
CREATE TRIGGER searchable_ai AFTER INSERT ON searchable FOR EACH ROW BEGIN
  INSERT INTO searchable_fts_trigram(rowid, text) VALUES (new.rowid, new.text);
  INSERT INTO searchable_fts_lindera(rowid, text) VALUES (new.rowid, new.text_lindera);
END;
CREATE TRIGGER searchable_ad AFTER DELETE ON searchable FOR EACH ROW BEGIN
  INSERT INTO searchable_fts_trigram(searchable_fts_trigram, rowid, text) VALUES('delete', old.rowid, old.text);
  INSERT INTO searchable_fts_lindera(searchable_fts_lindera, rowid, text) VALUES('delete', old.rowid, old.text_lindera);
END;
CREATE TRIGGER searchable_au AFTER UPDATE ON searchable FOR EACH ROW BEGIN
  INSERT INTO searchable_fts_trigram(searchable_fts_trigram, rowid, text) VALUES('delete', old.rowid, old.text);
  INSERT INTO searchable_fts_lindera(searchable_fts_lindera, rowid, text) VALUES('delete', old.rowid, old.text_lindera);
  INSERT INTO searchable_fts_trigram(rowid, text) VALUES (new.rowid, new.text);
  INSERT INTO searchable_fts_lindera(rowid, text) VALUES (new.rowid, new.text_lindera);
END;)sql";

// Step 13 takes the embedding constants ({0} model id, {1} dimension).
constexpr std::string_view kStep13Template = R"sql(
CREATE VIRTUAL TABLE searchable_vec USING vec0(embedding float[{1}]);
CREATE TABLE embedding_meta (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  model_id TEXT NOT NULL,
  dim INTEGER NOT NULL
);
INSERT INTO embedding_meta(id, model_id, dim) VALUES (1, '{0}', {1});
CREATE TRIGGER searchable_vec_ad AFTER DELETE ON searchable FOR EACH ROW BEGIN
  DELETE FROM searchable_vec WHERE rowid = old.rowid;
END;
CREATE TRIGGER searchable_vec_au AFTER UPDATE ON searchable FOR EACH ROW BEGIN
  DELETE FROM searchable_vec WHERE rowid = old.rowid;
END;)sql";

// The reference points back into the same table. Deleting the original conversation sets
// forked_from to NULL and keeps the fork.
constexpr std::string_view kStep14 = R"sql(
ALTER TABLE conversations ADD COLUMN forked_from TEXT REFERENCES conversations(id) ON DELETE SET NULL;
CREATE INDEX idx_conversations_forked_from ON conversations(forked_from);)sql";

// SQLite refuses to drop a column that an index, view or trigger uses. No earlier step made one
// over status or closed_by.
constexpr std::string_view kStep15 = R"sql(
ALTER TABLE issues DROP COLUMN status;
ALTER TABLE issues DROP COLUMN closed_by;)sql";

constexpr std::string_view kStep16 = R"sql(
ALTER TABLE issues DROP COLUMN summary_dirty;)sql";

// Existing messages get a NULL model. The view lists its columns by name, so it must be rebuilt to
// show the new one, and the tool and error branches supply NULL to keep the column counts equal.
constexpr std::string_view kStep18 = R"sql(
ALTER TABLE messages ADD COLUMN model TEXT;
DROP VIEW chat_view;
CREATE VIEW chat_view AS
  SELECT id, conversation_id, 'message' AS kind, author AS role, text, model, created_at
    FROM messages
  UNION ALL
  SELECT id, conversation_id, 'tool' AS kind, '' AS role, name AS text, NULL AS model, created_at
    FROM tool_events
  UNION ALL
  SELECT id, conversation_id, 'error' AS kind, '' AS role, message AS text, NULL AS model,
         created_at
    FROM error_events;)sql";

// Deleting a task deletes its runs through the cascade, but conversations it is linked to stay,
// with task_id set to NULL. Likewise, deleting a conversation keeps the run and clears its link.
// Step 20 adds the project and working directory columns.
constexpr std::string_view kStep19 = R"sql(
CREATE TABLE tasks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,
  schedule TEXT NOT NULL,
  run_at TEXT,
  cron TEXT,
  enabled INTEGER NOT NULL DEFAULT 1,
  last_run_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE task_runs (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  started_at TEXT NOT NULL,
  finished_at TEXT,
  status TEXT NOT NULL,
  conversation_id TEXT REFERENCES conversations(id) ON DELETE SET NULL,
  output TEXT
);
CREATE INDEX idx_task_runs_task ON task_runs(task_id);
ALTER TABLE conversations ADD COLUMN task_id TEXT REFERENCES tasks(id) ON DELETE SET NULL;
CREATE INDEX idx_conversations_task ON conversations(task_id);)sql";

// One row per conversation. The token columns accept NULL, so a missing count can be told from a
// count of 0.
constexpr std::string_view kStep21 = R"sql(
CREATE TABLE usage_state (
  conversation_id TEXT PRIMARY KEY REFERENCES conversations(id),
  prompt_tokens INTEGER,
  completion_tokens INTEGER,
  total_tokens INTEGER,
  cached_tokens INTEGER,
  baseline_prompt_tokens INTEGER,
  updated_at TEXT NOT NULL
);)sql";

// A trace's id is also the id of its tool event, so an event has at most one trace. With foreign
// keys enforced, the event must be inserted before its trace and deleted after it. Events from
// before this step have a NULL turn_id.
constexpr std::string_view kStep22 = R"sql(
CREATE TABLE tool_traces (
  id TEXT PRIMARY KEY REFERENCES tool_events(id),
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  args TEXT NOT NULL,
  output TEXT NOT NULL,
  failed INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX idx_tool_traces_conversation ON tool_traces(conversation_id);
ALTER TABLE tool_events ADD COLUMN turn_id TEXT REFERENCES messages(id);
CREATE INDEX idx_tool_events_turn ON tool_events(turn_id);)sql";

// Tool events with a parent are left out of the chat view. Events stored before this step have a
// NULL parent_id and so stay visible.
constexpr std::string_view kStep23 = R"sql(
ALTER TABLE tool_events ADD COLUMN parent_id TEXT REFERENCES tool_events(id);
CREATE INDEX idx_tool_events_parent ON tool_events(parent_id);
DROP VIEW chat_view;
CREATE VIEW chat_view AS
  SELECT id, conversation_id, 'message' AS kind, author AS role, text, model, created_at
    FROM messages
  UNION ALL
  SELECT id, conversation_id, 'tool' AS kind, '' AS role, name AS text, NULL AS model, created_at
    FROM tool_events WHERE parent_id IS NULL
  UNION ALL
  SELECT id, conversation_id, 'error' AS kind, '' AS role, message AS text, NULL AS model,
         created_at
    FROM error_events;)sql";

// Unlike tool_traces, these rows have ids of their own, so one turn can have many of them; turn_id
// may also be NULL.
constexpr std::string_view kStep24 = R"sql(
CREATE TABLE round_traces (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id),
  turn_id TEXT REFERENCES messages(id),
  round INTEGER NOT NULL,
  kind TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX idx_round_traces_conversation ON round_traces(conversation_id);
CREATE INDEX idx_round_traces_turn ON round_traces(turn_id);)sql";

// NULL means not archived, so existing conversations stay active. The search filters test this
// column for NULL.
constexpr std::string_view kStep25 = R"sql(
ALTER TABLE conversations ADD COLUMN archived_at TEXT;)sql";

// No remaining table refers to documents or issue_relates, so both can go without touching other
// rows. This is the last step, and its number equals kSchemaVersion.
constexpr std::string_view kStep26 = R"sql(
DROP TABLE documents;
DROP TABLE issue_relates;
ALTER TABLE issues DROP COLUMN parent_id;)sql";

// The chat's time indexes: a page of chat_view reads each of its tables backwards from a row
// in this order. Not a numbered step: a file at the current version gains them once.
constexpr std::string_view kChatTimeIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_messages_conversation_time
  ON messages(conversation_id, created_at, id);
CREATE INDEX IF NOT EXISTS idx_tool_events_conversation_time
  ON tool_events(conversation_id, created_at, id);
CREATE INDEX IF NOT EXISTS idx_error_events_conversation_time
  ON error_events(conversation_id, created_at, id);)sql";

// The SQL of an SQL step; empty for the two code steps.
std::string step_sql(int step) {
  // Steps 17 and 20 have no case because apply_step handles them before calling this. A new SQL
  // step needs a case here as well as a higher kSchemaVersion: an empty text would still let
  // apply_step commit the new version.
  switch (step) {
    case 1:
      return std::string(kStep1);
    case 2:
      return std::string(kStep2);
    case 3:
      return std::string(kStep3);
    case 4:
      return std::string(kStep4);
    case 5:
      return std::string(kStep5);
    case 6:
      return std::string(kStep6);
    case 7:
      return std::string(kStep7);
    case 8:
      return std::string(kStep8);
    case 9:
      return std::string(kStep9);
    case 10:
      return std::string(kStep10);
    case 11:
      return std::string(kStep11);
    case 12:
      return std::string(kStep12);
    case 13:
      // With a dimension of 1024 the vector column becomes float[1024], and the same number goes
      // into embedding_meta. The values are fixed when the step runs, so changing the constants
      // later does not alter existing files. A literal brace added to the template would have to
      // be doubled.
      return fmt::format(fmt::runtime(kStep13Template), kEmbeddingModelId, kEmbeddingDim);
    case 14:
      return std::string(kStep14);
    case 15:
      return std::string(kStep15);
    case 16:
      return std::string(kStep16);
    case 18:
      return std::string(kStep18);
    case 19:
      return std::string(kStep19);
    case 21:
      return std::string(kStep21);
    case 22:
      return std::string(kStep22);
    case 23:
      return std::string(kStep23);
    case 24:
      return std::string(kStep24);
    case 25:
      return std::string(kStep25);
    case 26:
      return std::string(kStep26);
    default:
      return {};
  }
}

// A step that failed inside its transaction is rolled back at once, so the connection can be
// used (or closed) with the file at the previous version.
StoreResult<void> rolled_back(Connection& conn, StoreError error) {
  // The transaction may not be open here: BEGIN itself can fail, and SQLite ends the transaction
  // by itself on some errors, such as a full disk. The caller gets the step's own error in either
  // case.
  if (conn.in_transaction()) roll_back(conn);
  return error;
}

StoreResult<void> apply_step(Connection& conn, int step) {
  if (step == 17 || step == 20) {
    // A code step makes several calls, so BEGIN is sent on its own and the transaction stays open
    // until the COMMIT below.
    TRY_VOID(conn.execute_batch("BEGIN;"));
    auto code = step == 17 ? rename_turn_stats(conn) : add_task_columns(conn);
    if (!code) return rolled_back(conn, std::move(code).error());
    auto done = conn.execute_batch(fmt::format("PRAGMA user_version = {};\nCOMMIT;", step));
    if (!done) return rolled_back(conn, std::move(done).error());
    return {};
  }
  auto batch = conn.execute_batch(
      fmt::format("BEGIN;\n{}\nPRAGMA user_version = {};\nCOMMIT;", step_sql(step), step));
  if (!batch) return rolled_back(conn, std::move(batch).error());
  return {};
}

}  // namespace

// A new database file reports 0, which makes the run start at step 1.
StoreResult<int64_t> read_user_version(Connection& conn) {
  return conn.query_one("PRAGMA user_version", [](Row& r) { return r.int64(0); });
}

StoreResult<void> rename_turn_stats(Connection& conn) {
  // The check lets the step succeed on a file that has no turn_stats table, where the first ALTER
  // would fail.
  TRY(bool exists,
      conn.query_one(
          "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='turn_stats')",
          [](Row& r) { return r.boolean(0); }));
  if (!exists) return {};
  // The table is renamed first, and the two column renames then address it by its new name.
  return conn.execute_batch(
      "ALTER TABLE turn_stats RENAME TO round_stats;\n"
      "ALTER TABLE round_stats RENAME COLUMN turns_used TO rounds_used;\n"
      "ALTER TABLE round_stats RENAME COLUMN max_turns TO max_rounds;");
}

StoreResult<void> add_task_columns(Connection& conn) {
  TRY(auto columns, conn.query_rows("SELECT name FROM pragma_table_info('tasks')",
                                    [](Row& r) { return r.text(0); }));
  auto has = [&](std::string_view name) {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
  };
  // The column has to exist before its index can be made. Existing tasks start with a NULL
  // project_id.
  if (!has("project_id")) {
    TRY_VOID(conn.execute_batch(
        "ALTER TABLE tasks ADD COLUMN project_id TEXT REFERENCES projects(id) ON DELETE SET NULL;\n"
        "             CREATE INDEX IF NOT EXISTS idx_tasks_project ON tasks(project_id);"));
  }
  // This is checked apart from project_id, so a table that already has one of the two columns
  // still gains the other.
  if (!has("cwd")) TRY_VOID(conn.execute_batch("ALTER TABLE tasks ADD COLUMN cwd TEXT;"));
  return {};
}

StoreResult<void> run_migration_steps(Connection& conn, int last_step) {
  TRY(int64_t version, read_user_version(conn));
  // From version 24 with last_step 26, steps 25 and 26 run. A negative stored version counts as 0,
  // and a last_step above kSchemaVersion is cut to it. For a file at version 27 the start is
  // already past the end, so no step runs.
  for (int64_t step = std::max<int64_t>(version, 0) + 1;
       step <= std::min(last_step, kSchemaVersion); ++step) {
    TRY_VOID(apply_step(conn, static_cast<int>(step)));
  }
  return {};
}

StoreResult<void> run_migrations(Connection& conn) {
  TRY_VOID(run_migration_steps(conn, kSchemaVersion));
  TRY(int64_t version, read_user_version(conn));
  // This catches a file from a newer schema, which the loop leaves as it is: version 27 does not
  // equal 26 and gives the error.
  if (version != kSchemaVersion) {
    return StoreError::sqlite(SQLITE_ERROR, fmt::format("user_version ({}) != SCHEMA_VERSION ({})",
                                                        version, kSchemaVersion));
  }
  // This runs on every successful call, and IF NOT EXISTS makes the repeats do nothing. It comes
  // after the version check, so a file with another version gets no indexes, and the three tables
  // they need are sure to have had their steps.
  return conn.execute_batch(kChatTimeIndexes);
}

}  // namespace zor_core::store
