/*
 * Wraps the SQLite C API in owning types and brings a database file to the state the store needs.
 * Opening runs from open_at through open_connection, which sets file modes and extensions, to
 * init_database, which applies settings, migrations and checks and returns a Store.
 * Connection::prepare lends out a Statement, and the Statement's destructor gives it back to the
 * connection's cache for reuse. Row readers don't return errors: they record the first one in the
 * row and hand back a placeholder value. PendingSearchRows is a queue of its own, filled by push
 * and drained in order by write_all.
 */
#include "store/db.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "store/schema.h"
#include "store/search.h"
#include "util/log.h"
#include "util/ulid.h"

// Entry point of the sqlite-vec extension, which is linked into the program; register_sqlite_vec
// hands its address to SQLite.
extern "C" int sqlite3_vec_init(sqlite3* db, char** error, const sqlite3_api_routines* api);

namespace zor_core::store {
namespace {

constexpr std::string_view kAutoVacuumMessage =
    "auto_vacuum を INCREMENTAL へ変換します（VACUUM を 1 回実行）";
constexpr std::string_view kLegacyImportMessage =
    "旧 JSONL のツールトレースを SQLite へ取り込みました";
// Messages whose put-off search rows were lost when the last process ended.
constexpr std::string_view kUnindexedMessagesMessage =
    "検索行のなかったメッセージを索引に加えました";
constexpr int kAutoVacuumIncremental = 2;

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

bool only_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n;") == std::string_view::npos;
}

}  // namespace

// Call it right after the failing call, since a later call on the same connection replaces the
// error. The handle is null when SQLite could not allocate one.
StoreError last_error(sqlite3* db) {
  if (db == nullptr) return StoreError::sqlite(SQLITE_NOMEM, "out of memory");
  return StoreError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// ---- Row ----

void Row::fail(std::string message) {
  // Keeps the first error, as later ones in the same row are often its consequences.
  if (!error_) error_ = StoreError::sqlite(SQLITE_MISMATCH, std::move(message));
}

// Compares names exactly, case included. The -1 for an unknown name can be passed on to a reader:
// check refuses it without recording a second error.
int Row::index_of(std::string_view name) {
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column != nullptr && name == column) return i;
  }
  fail(fmt::format("Invalid column name: {}", name));
  return -1;
}

// Tests the stored type before a value is read, because SQLite's column functions convert
// silently: the text "12" would read as the integer 12 instead of being reported.
bool Row::check(int col, std::initializer_list<int> types) {
  if (col < 0) return false;  // unknown name, already recorded
  if (col >= sqlite3_column_count(stmt_)) {
    fail(fmt::format("Invalid column index: {}", col));
    return false;
  }
  const int type = sqlite3_column_type(stmt_, col);
  for (int wanted : types) {
    if (type == wanted) return true;
  }
  const char* name = sqlite3_column_name(stmt_, col);
  fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), col,
                   name != nullptr ? name : ""));
  return false;
}

bool Row::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Row::text(int col) {
  if (!check(col, {SQLITE_TEXT})) return {};
  const auto* bytes = sqlite3_column_text(stmt_, col);
  // Asked after sqlite3_column_text, so the count is that of the UTF-8 form. Using it rather than
  // a terminator keeps zero bytes inside the text.
  const int size = sqlite3_column_bytes(stmt_, col);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
}

// The view points into SQLite's own memory and ends with the next step, reset or finalize of the
// statement; use text() for anything kept longer.
std::string_view Row::text_view(int col) {
  if (!check(col, {SQLITE_TEXT})) return {};
  const auto* bytes = sqlite3_column_text(stmt_, col);
  const int size = sqlite3_column_bytes(stmt_, col);
  return std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
}

std::optional<std::string_view> Row::opt_text_view(int col) {
  // The range is tested first because is_null passes the index on unchecked. A bad index falls
  // through to the reader below, which records the error.
  if (col >= 0 && col < sqlite3_column_count(stmt_) && is_null(col)) return std::nullopt;
  return text_view(col);
}

std::optional<std::string> Row::opt_text(int col) {
  if (col >= 0 && col < sqlite3_column_count(stmt_) && is_null(col)) return std::nullopt;
  if (!check(col, {SQLITE_TEXT})) return std::nullopt;
  return text(col);
}

// On a mismatch, NULL included, the 0 returned comes with a recorded error; opt_int64 is the
// reader for columns that may be NULL.
int64_t Row::int64(int col) {
  if (!check(col, {SQLITE_INTEGER})) return 0;
  return sqlite3_column_int64(stmt_, col);
}

std::optional<int64_t> Row::opt_int64(int col) {
  if (col >= 0 && col < sqlite3_column_count(stmt_) && is_null(col)) return std::nullopt;
  if (!check(col, {SQLITE_INTEGER})) return std::nullopt;
  return sqlite3_column_int64(stmt_, col);
}

// Integers are accepted too, because an expression or a column without REAL affinity may deliver 3
// rather than 3.0.
double Row::real(int col) {
  if (!check(col, {SQLITE_FLOAT, SQLITE_INTEGER})) return 0.0;
  return sqlite3_column_double(stmt_, col);
}

std::vector<uint8_t> Row::blob(int col) {
  if (!check(col, {SQLITE_BLOB, SQLITE_NULL})) return {};
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int size = sqlite3_column_bytes(stmt_, col);
  // SQLite gives a null pointer for NULL and for a blob of length zero, so both read as an empty
  // vector.
  if (bytes == nullptr) return {};
  return std::vector<uint8_t>(bytes, bytes + size);
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      sql_(std::move(other.sql_)),
      stmt_(std::exchange(other.stmt_, nullptr)) {}

// A moved-from Statement has a null stmt_ and does nothing. owner_ is the plain address of the
// Connection, which must therefore not be moved or destroyed while its statements live.
Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (owner_ != nullptr) {
    owner_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

StoreResult<void> Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return {};
  return last_error(sqlite3_db_handle(stmt_));
}

StoreResult<void> Statement::bind(int index, std::nullopt_t) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

// An empty view may carry a null pointer, which SQLite would bind as NULL; the literal keeps it an
// empty text.
StoreResult<void> Statement::bind(int index, std::string_view value) {
  // The caller's text outlives the statement's run, so the library need not copy it.
  return check_bind(sqlite3_bind_text64(stmt_, index, value.empty() ? "" : value.data(),
                                        value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

StoreResult<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

// The bytes are not copied either, so they must stay in place until the statement has run and been
// reset or bound anew.
StoreResult<void> Statement::bind(int index, const Blob& value) {
  return check_bind(
      sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_STATIC));
}

StoreResult<void> Statement::bind_int64(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

// True means a row is ready to read, false that the statement has finished. Other codes,
// SQLITE_BUSY among them, become errors.
StoreResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return last_error(sqlite3_db_handle(stmt_));
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  // A moved-from container need not be empty. Clearing it keeps two connections from finalizing
  // the same statements.
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Statements go before their connection: sqlite3_close_v2 would otherwise keep the old
    // database open until the last of them was finalized.
    finalize_cache();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() {
  finalize_cache();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void Connection::finalize_cache() {
  for (auto& entry : cache_) sqlite3_finalize(entry.second);
  cache_.clear();
}

// Takes a statement out of the cache while it is in use, so two live Statements with the same SQL
// have separate handles. The text must match byte for byte to be found.
StoreResult<Statement> Connection::prepare(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      Statement stmt(this, std::move(it->first), it->second);
      cache_.erase(it);
      return stmt;
    }
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  // The persistent flag tells SQLite that the statement will be kept for long, as the cache does.
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &raw, &tail);
  if (rc != SQLITE_OK) return last_error(db_);
  // Blank or comment-only text compiles without an error but yields no statement.
  if (raw == nullptr) return StoreError::sqlite(SQLITE_MISUSE, "empty statement");
  const size_t used = static_cast<size_t>(tail - sql.data());
  // Blanks and semicolons may follow the statement, so "SELECT 1; " passes. Anything else, even a
  // trailing SQL comment, is refused rather than silently ignored.
  if (used < sql.size() && !only_space(sql.substr(used))) {
    sqlite3_finalize(raw);
    return StoreError::sqlite(SQLITE_MISUSE, "Multiple statements provided");
  }
  return Statement(this, std::string(sql), raw);
}

// Reset ends the run and releases what it held in the database. Clearing the bindings drops
// pointers to caller memory, bound without a copy, that may soon be gone.
void Connection::give_back(std::string sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // New entries go to the front, so the one dropped from the back is the one returned longest ago.
  cache_.emplace_front(std::move(sql), stmt);
  while (cache_.size() > kStatementCacheCapacity) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
}

StoreResult<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise. It stops at the first
  // failing statement; earlier ones keep their effect unless a transaction surrounds them.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // Copied before sqlite3_free releases the message.
  std::string error = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return StoreError::sqlite(sqlite3_extended_errcode(db_), std::move(error));
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// SQLite leaves autocommit mode at BEGIN and returns to it after COMMIT or ROLLBACK.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ----

StoreResult<Transaction> Transaction::begin(Connection& conn) {
  // DEFERRED takes no lock yet, so a busy database shows up at the first read or write inside the
  // transaction, not here.
  TRY_VOID(conn.execute_batch("BEGIN DEFERRED"));
  return Transaction(&conn);
}

StoreResult<void> Transaction::commit() {
  // Makes a second commit, or one after a rollback, do nothing.
  if (conn_ == nullptr) return {};
  auto result = conn_->execute_batch("COMMIT");
  if (result.has_value()) conn_ = nullptr;
  return result;  // a failed COMMIT leaves conn_ set: the destructor rolls back
}

// A failure is logged, not returned, because the rollback is cleanup and its callers get no result
// to act on.
void roll_back(Connection& conn, std::string_view sql) {
  auto rolled_back = conn.execute_batch(sql);
  if (!rolled_back) {
    log::warn(kDbLogTarget, "rollback failed",
              {log::text("error", rolled_back.error().display()),
               log::display("still_in_transaction", conn.in_transaction())});
  }
}

void Transaction::rollback() {
  if (conn_ == nullptr) return;
  // SQLite may already have rolled back by itself after errors such as a full disk; another
  // ROLLBACK would then fail for lack of a transaction.
  if (conn_->in_transaction()) roll_back(*conn_);
  conn_ = nullptr;
}

// ---- Store ----

void PendingSearchRows::push(Entry entry) {
  MutexLock lock(mu_);
  entries_.push_back(std::move(entry));
}

StoreResult<void> PendingSearchRows::write_all(
    const std::function<StoreResult<void>(const Entry&)>& write) {
  // writer_mu_ is held for the whole drain, so one caller writes at a time and entries keep their
  // order. mu_ is taken inside it and released while `write` runs, so push need not wait for the
  // database.
  MutexLock writing(writer_mu_);
  while (true) {
    Entry entry;
    {
      MutexLock lock(mu_);
      if (entries_.empty()) return {};
      entry = std::move(entries_.front());
      entries_.pop_front();
      // Set under the same lock as the removal, so idle() cannot see an empty queue while the last
      // entry is still being written.
      writing_ = true;
    }
    StoreResult<void> written = write(entry);
    MutexLock lock(mu_);
    writing_ = false;
    if (!written) {
      // The entry returns to the front, so the next call tries it again before newer ones.
      entries_.push_front(std::move(entry));
      return written;
    }
  }
}

// Leaves out an entry that is being written at the moment; idle() takes it into account.
size_t PendingSearchRows::size() const {
  MutexLock lock(mu_);
  return entries_.size();
}

bool PendingSearchRows::idle() const {
  MutexLock lock(mu_);
  return entries_.empty() && !writing_;
}

Store::Store(Connection conn, std::optional<Vault> vault)
    : conn_(std::move(conn)), vault_(std::move(vault)), clock_(&time::system_clock()) {}

Store::Store(Store&& other) noexcept
    : conn_(std::move(other.conn_)),
      vault_(std::move(other.vault_)),
      data_dir_(std::move(other.data_dir_)),
      clock_(other.clock_) {}

std::string now_rfc3339(const Store& store) { return time::now_rfc3339(store.clock()); }

std::string new_id(const Store& store) { return new_ulid(store.clock()); }

// ---- Opening ----

std::optional<std::filesystem::path> parent_dir_of(const std::filesystem::path& path) {
  std::string text = path.native();
  // Trailing separators name no component of their own ("a/b/" is "a/b").
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // "/a/b/" has become "/a/b" here and gives "/a". The root has no parent and gives nullopt, while
  // a bare file name gives an empty path.
  const std::filesystem::path trimmed(text);
  if (trimmed.empty() || trimmed == trimmed.root_path()) return std::nullopt;
  return trimmed.parent_path();
}

// An automatic extension takes effect for connections opened afterwards, so open_connection calls
// this first.
void register_sqlite_vec() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A failure here shows later as VecUnavailable at the version check.
    (void)sqlite3_auto_extension(reinterpret_cast<void (*)()>(&sqlite3_vec_init));
  });
}

namespace {

// The database holds the user's conversations: readable by its owner only. SQLite creates the
// -wal and -shm files with the database file's mode, so the file is made (or set) 0600 before
// SQLite opens it, and companions an earlier run left are set the same.
void keep_owner_only(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // These names stand for no plain path: a private temporary database, one in memory, or a URI
  // that SQLite resolves itself.
  if (text.empty() || text == ":memory:" || text.starts_with("file:")) return;
  // O_NONBLOCK keeps the open from waiting if the path is a FIFO without a reader.
  const int fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;  // SQLite reports what is wrong with the path
  struct stat info {};
  // The mode given to open applies just to a file it creates, so an existing one is changed here.
  // Working on the descriptor ensures that the file tested is the file changed.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) ::fchmod(fd, 0600);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string companion = text + suffix;
    struct stat companion_info {};
    // lstat does not follow symbolic links, so a link is left alone, as is a companion that does
    // not exist.
    if (::lstat(companion.c_str(), &companion_info) == 0 && S_ISREG(companion_info.st_mode)) {
      ::chmod(companion.c_str(), 0600);
    }
  }
}

}  // namespace

StoreResult<Connection> open_connection(const std::filesystem::path& path) {
  register_sqlite_vec();
  keep_owner_only(path);
  sqlite3* db = nullptr;
  // NOMUTEX switches off SQLite's lock on the connection, so one connection must not be used by
  // two threads at once.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the error text and has to be
    // closed. The error is read first, and closing null does nothing.
    StoreError error = db != nullptr ? last_error(db) : StoreError::sqlite(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  // From here on the wrapper owns the handle, so a failed registration below closes it.
  Connection conn(db);
  TRY_VOID(register_search_rank(db));
  return conn;
}

StoreResult<void> configure_connection(Connection& conn) {
  if (sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs) != SQLITE_OK) {
    return last_error(conn.raw());
  }
  // Takes effect directly just on a database that is still empty, so it precedes the WAL switch,
  // which writes to the file. ensure_incremental_vacuum deals with older files.
  TRY_VOID(conn.execute_batch("PRAGMA auto_vacuum = INCREMENTAL"));
  // The pragma answers with the mode now in force; only the row's presence is required.
  TRY_VOID(conn.query_one("PRAGMA journal_mode = WAL", [](Row& r) { return r.text(0); }));
  // SQLite keeps this setting per connection, not in the file, and ignores it inside a
  // transaction.
  TRY_VOID(conn.execute_batch("PRAGMA foreign_keys = ON"));
  // In WAL mode FULL syncs the log at every commit, so what the program has answered survives a
  // power cut; NORMAL would keep a commit only from the next checkpoint on (bench/README.md has
  // the cost of each).
  TRY_VOID(conn.execute_batch("PRAGMA synchronous = FULL"));
  return {};
}

StoreResult<void> check_vec_version(Connection& conn) {
  // Calling one of the extension's functions shows whether it is present on this connection; a
  // failure is reported as VecUnavailable with SQLite's text as detail.
  auto version = conn.query_one("SELECT vec_version()", [](Row& r) { return r.text(0); });
  if (!version) return StoreError::vec_unavailable(version.error().detail);
  return {};
}

// Does the connection setup of init_database without its migrations, embedding check or imports.
StoreResult<Connection> open_archive_connection(const std::filesystem::path& path) {
  TRY(Connection conn, open_connection(path));
  TRY_VOID(configure_connection(conn));
  TRY_VOID(check_vec_version(conn));
  return conn;
}

StoreResult<void> check_embedding_meta(Connection& conn) {
  struct Meta {
    std::string model_id;
    int64_t dim;
  };
  TRY(Meta meta, conn.query_one("SELECT model_id, dim FROM embedding_meta", [](Row& r) {
    return Meta{r.text(0), r.int64(1)};
  }));
  // With the same model and size there is nothing to do. Otherwise stored vectors decide: vectors
  // of different models cannot be compared, so a filled table is an error, while an empty one lets
  // the current model be recorded.
  if (meta.model_id == kEmbeddingModelId && meta.dim == kEmbeddingDim) return {};
  TRY(int64_t vectors,
      conn.query_one("SELECT count(*) FROM searchable_vec", [](Row& r) { return r.int64(0); }));
  if (vectors > 0) return StoreError::embedding_mismatch(meta.model_id, meta.dim);
  TRY_VOID(conn.execute("UPDATE embedding_meta SET model_id = ?1, dim = ?2 WHERE id = 1",
                        kEmbeddingModelId, kEmbeddingDim));
  return {};
}

LegacyImport import_legacy_trace_records(Connection& conn, std::string_view conversation_id,
                                         std::span<const LegacyTrace> records) {
  // An id already present is ignored, so the import can be repeated, and a trace without its row
  // in tool_events is passed over. Both change 0 rows and count as neither inserted nor failed.
  constexpr std::string_view kInsert =
      "INSERT OR IGNORE INTO tool_traces(id, conversation_id, args, output, failed, created_at) "
      "SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS(SELECT 1 FROM tool_events WHERE id = ?1)";
  LegacyImport result;
  for (const LegacyTrace& record : records) {
    // The record has no failure flag of its own here; it is derived from the start of the output.
    const bool failed = std::string_view(record.output).starts_with("error: ");
    auto changed = conn.execute(kInsert, record.id, conversation_id, record.args, record.output,
                                failed, record.created_at);
    // One failing record is counted and the loop goes on with the rest.
    if (!changed.has_value()) {
      ++result.failed;
    } else if (*changed == 1) {
      ++result.inserted;
    }
  }
  return result;
}

namespace {

// A file made before the incremental setting existed is converted once, with one VACUUM.
StoreResult<void> ensure_incremental_vacuum(Connection& conn) {
  TRY(int64_t mode, conn.query_one("PRAGMA auto_vacuum", [](Row& r) { return r.int64(0); }));
  if (mode == kAutoVacuumIncremental) return {};
  log::info(kDbLogTarget, kAutoVacuumMessage);
  // On a file with tables the new mode applies when VACUUM rebuilds it, so the two go together.
  // VACUUM cannot run inside a transaction.
  return conn.execute_batch("PRAGMA auto_vacuum = INCREMENTAL; VACUUM;");
}

}  // namespace

// The order matters: settings and VACUUM run before any transaction, and the steps that read
// tables follow the migrations. `conn` is held by value, so an early error return closes it.
StoreResult<Store> init_database(Connection conn, std::optional<Vault> vault) {
  TRY_VOID(configure_connection(conn));
  TRY_VOID(ensure_incremental_vacuum(conn));
  TRY_VOID(check_vec_version(conn));
  TRY_VOID(run_migrations(conn));
  TRY_VOID(check_embedding_meta(conn));
  TRY(int64_t indexed, index_unindexed_messages(conn));
  if (indexed > 0) {
    log::info(kDbLogTarget, kUnindexedMessagesMessage, {log::display("messages", indexed)});
  }
  if (vault) {
    // Borrows the vault before it is moved into the Store below.
    const uint64_t imported = import_legacy_traces(conn, *vault);
    if (imported > 0) {
      log::info(kDbLogTarget, kLegacyImportMessage, {log::display("imported", imported)});
    }
  }
  return Store(std::move(conn), std::move(vault));
}

Store with_data_dir(Store store, std::optional<std::filesystem::path> dir) {
  store.set_data_dir(std::move(dir));
  return store;
}

namespace {

StoreResult<Store> open_at(const std::filesystem::path& path, std::optional<Vault> vault) {
  // The directory holding the file becomes the data directory: "/srv/x/a.db" gives "/srv/x". For
  // ":memory:" it is an empty path.
  auto parent = parent_dir_of(path);
  TRY(Connection conn, open_connection(path));
  TRY(Store store, init_database(std::move(conn), std::move(vault)));
  return with_data_dir(std::move(store), std::move(parent));
}

}  // namespace

StoreResult<Store> open_store(const std::filesystem::path& path) {
  // Without a vault, init_database skips the import of old traces.
  return open_at(path, std::nullopt);
}

StoreResult<Store> open_store_at(const std::filesystem::path& path) { return open_store(path); }

StoreResult<Store> open_store_with_vault(const std::filesystem::path& path, Vault vault) {
  return open_at(path, std::move(vault));
}

}  // namespace zor_core::store
