// The store's database handle: one SQLite connection behind one lock, and the small statement
// API every store module uses.
//
// Store owns the connection (closed when the Store goes), the optional vault (the plain-file
// mirror) and the optional folder of the archive databases. It is shared by reference; it is
// moved only while the open sequence builds it, before anyone else can reach it.
//
// Locking rule: an operation takes the lock (lock_connection) once for each of its database
// steps, runs that step's statements (BEGIN ... COMMIT included) under it, and releases it before
// calling another store operation or writing a vault file. The lock is not re-entrant: calling a
// store operation while holding it waits for ever. Ids and timestamps are made before locking.
// A poisoned lock (its holder left by an exception) ends the process: "store mutex poisoned".
//
// Statement API, used on a locked connection:
//
//   auto conn = store.lock_connection();
//   TRY(int64_t changed, conn->execute("UPDATE projects SET name=?2 WHERE id=?1", id, name));
//   TRY(auto project, conn->query_optional("SELECT * FROM projects WHERE id = ?1",
//                                          read_project, id));      // std::optional<Project>
//   TRY(auto all, conn->query_rows("SELECT * FROM projects", read_project));  // std::vector
//   TRY(int64_t n, conn->query_one("SELECT count(*) FROM projects",
//                                  [](Row& r) { return r.int64(0); }));  // no row: an error
//
// Parameters bind positionally to ?1, ?2, ...: text (std::string, std::string_view, const char*),
// integers and bool (as INTEGER), double, std::nullopt/nullptr (NULL), std::optional<any of
// these>, and Blob. A row reader is any callable taking Row& and returning a value T or a
// StoreResult<T>. Row's getters return plain values and remember the first failure (NULL where
// text is required, a wrong type, an unknown column name); the query then fails with it, so a
// list never comes back partly read. Statements come from a cache of 16 per connection, keyed by
// their SQL text.
//
// Every database failure is StoreError kSqlite with the library's message and extended code.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/error.h"
#include "store/vault_sync.h"
#include "util/mutex.h"
#include "util/panic.h"
#include "util/time.h"

namespace zor_core::store {

inline constexpr std::string_view kDbLogTarget = "zor_core::store::db";
inline constexpr size_t kStatementCacheCapacity = 16;
inline constexpr int kBusyTimeoutMs = 5000;
// The library's text where one row is required and none came.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// Bytes bound as a BLOB.
struct Blob {
  std::span<const uint8_t> bytes;
};

// The error of the connection's last failing call.
StoreError last_error(sqlite3* db);

// One result row of a running statement. Getters take a column index (from 0) or a column name;
// a failure is remembered (the first one wins) and the getter returns an empty value.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  std::string text(int col);
  std::string text(std::string_view name) { return text(index_of(name)); }
  std::optional<std::string> opt_text(int col);
  std::optional<std::string> opt_text(std::string_view name) { return opt_text(index_of(name)); }
  // The same without a copy; valid until the statement steps again.
  std::string_view text_view(int col);
  std::optional<std::string_view> opt_text_view(int col);
  int64_t int64(int col);
  int64_t int64(std::string_view name) { return int64(index_of(name)); }
  std::optional<int64_t> opt_int64(int col);
  std::optional<int64_t> opt_int64(std::string_view name) { return opt_int64(index_of(name)); }
  double real(int col);
  bool boolean(int col) { return int64(col) != 0; }
  std::vector<uint8_t> blob(int col);
  bool is_null(int col) const;

  bool failed() const { return error_.has_value(); }
  const std::optional<StoreError>& error() const { return error_; }

 private:
  int index_of(std::string_view name);
  // Records a failure unless the column holds one of the wanted types.
  bool check(int col, std::initializer_list<int> types);
  void fail(std::string message);

  sqlite3_stmt* stmt_;
  std::optional<StoreError> error_;
};

class Connection;

namespace detail {
// The value type a row reader yields: T for a reader returning T or StoreResult<T>.
template <typename F>
struct ReadResult {
  using raw = std::decay_t<std::invoke_result_t<F&, Row&>>;
  template <typename R>
  struct unwrap {
    using type = R;
  };
  template <typename V>
  struct unwrap<Result<V, StoreError>> {
    using type = V;
  };
  using type = typename unwrap<raw>::type;
};
template <typename F>
using read_t = typename ReadResult<F>::type;

template <typename F>
StoreResult<read_t<F>> read_row(Row row, F& read) {
  auto value = read(row);
  if (row.failed()) return *row.error();
  return value;
}
}  // namespace detail

// A prepared statement borrowed from its connection's cache; it goes back (reset, bindings
// cleared) when this object goes. Use through Connection's helpers, or directly for a statement
// stepped by hand.
class Statement {
 public:
  Statement(Connection* owner, std::string sql, sqlite3_stmt* stmt)
      : owner_(owner), sql_(std::move(sql)), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  template <typename... Args>
  StoreResult<void> bind_all(const Args&... args) {
    int index = 1;
    StoreResult<void> result;
    ((result.has_value() ? (void)(result = bind(index++, args)) : (void)0), ...);
    return result;
  }
  StoreResult<void> bind(int index, std::nullopt_t);
  StoreResult<void> bind(int index, std::nullptr_t) { return bind(index, std::nullopt); }
  StoreResult<void> bind(int index, std::string_view value);
  StoreResult<void> bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  StoreResult<void> bind(int index, const char* value) {
    return bind(index, std::string_view(value));
  }
  StoreResult<void> bind(int index, double value);
  StoreResult<void> bind(int index, const Blob& value);
  template <typename T>
  requires std::is_integral_v<T> StoreResult<void> bind(int index, T value) {
    return bind_int64(index, static_cast<int64_t>(value));
  }
  template <typename T>
  StoreResult<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }

  // true: a row is ready (read it with row()); false: the statement is done.
  StoreResult<bool> step();
  Row row() { return Row(stmt_); }
  sqlite3_stmt* raw() { return stmt_; }

 private:
  StoreResult<void> bind_int64(int index, int64_t value);
  StoreResult<void> check_bind(int rc);

  Connection* owner_;
  std::string sql_;
  sqlite3_stmt* stmt_;
};

// One open SQLite connection and its statement cache. Not thread-safe: the Store's lock guards
// it. Closing finalizes every cached statement first.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  sqlite3* raw() const { return db_; }

  // A statement from the cache, or newly prepared.
  StoreResult<Statement> prepare(std::string_view sql);
  // Several statements without parameters, run one after another (sqlite3_exec).
  StoreResult<void> execute_batch(std::string_view sql);
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int64_t changes() const;
  bool in_transaction() const;

  // One statement; returns the number of rows it changed. Rows it yields are skipped.
  template <typename... Args>
  StoreResult<int64_t> execute(std::string_view sql, const Args&... args) {
    TRY(Statement stmt, prepare(sql));
    TRY_VOID(stmt.bind_all(args...));
    while (true) {
      TRY(bool more, stmt.step());
      if (!more) break;
    }
    return changes();
  }

  // Every row through read, in the statement's order.
  template <typename F, typename... Args>
  auto query_rows(std::string_view sql, F&& read, const Args&... args)
      -> StoreResult<std::vector<detail::read_t<F>>> {
    using T = detail::read_t<F>;
    TRY(Statement stmt, prepare(sql));
    TRY_VOID(stmt.bind_all(args...));
    std::vector<T> out;
    while (true) {
      TRY(bool more, stmt.step());
      if (!more) break;
      TRY(T value, detail::read_row(stmt.row(), read));
      out.push_back(std::move(value));
    }
    return out;
  }

  // Every row handed to visit (a Row getter's failure ends the walk with its error).
  template <typename F, typename... Args>
  StoreResult<void> for_each_row(std::string_view sql, F&& visit, const Args&... args) {
    TRY(Statement stmt, prepare(sql));
    TRY_VOID(stmt.bind_all(args...));
    while (true) {
      TRY(bool more, stmt.step());
      if (!more) return {};
      Row row = stmt.row();
      visit(row);
      if (row.failed()) return *row.error();
    }
  }

  // The first row through read, or nullopt when there is none.
  template <typename F, typename... Args>
  auto query_optional(std::string_view sql, F&& read, const Args&... args)
      -> StoreResult<std::optional<detail::read_t<F>>> {
    using T = detail::read_t<F>;
    TRY(Statement stmt, prepare(sql));
    TRY_VOID(stmt.bind_all(args...));
    TRY(bool found, stmt.step());
    if (!found) return std::optional<T>();
    TRY(T value, detail::read_row(stmt.row(), read));
    return std::optional<T>(std::move(value));
  }

  // The first row through read; no row is the kSqlite error "Query returned no rows".
  template <typename F, typename... Args>
  auto query_one(std::string_view sql, F&& read, const Args&... args)
      -> StoreResult<detail::read_t<F>> {
    TRY(auto row, query_optional(sql, std::forward<F>(read), args...));
    if (!row) return StoreError::sqlite(SQLITE_DONE, std::string(kNoRowsText));
    return std::move(*row);
  }

 private:
  friend class Statement;

  void give_back(std::string sql, sqlite3_stmt* stmt);
  void finalize_cache();

  sqlite3* db_ = nullptr;
  // Most recently returned first; at most kStatementCacheCapacity entries.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
};

// Ends a transaction whose step failed with `sql` (a ROLLBACK). The step's error is what goes
// up, so a failed rollback is logged at WARN ("rollback failed"): the connection may still be
// inside the transaction, holding the step's earlier writes uncommitted.
void roll_back(Connection& conn, std::string_view sql = "ROLLBACK");

// A transaction opened with "BEGIN DEFERRED". commit() runs "COMMIT"; leaving without a commit,
// or a failed commit that left the transaction open, runs "ROLLBACK" through roll_back.
class Transaction {
 public:
  static StoreResult<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }
  StoreResult<void> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  void rollback();
  Connection* conn_;
};

class Store;

// Exclusive access to the store's connection while it lives.
class LockedConnection {
 public:
  Connection& operator*() { return conn_; }
  Connection* operator->() { return &conn_; }

 private:
  friend class Store;
  LockedConnection(Mutex& mu, std::atomic<bool>& poisoned, Connection& conn)
      : lock_(mu), poison_(poisoned, "store mutex"), conn_(conn) {}
  MutexLock lock_;
  PoisonGuard poison_;
  Connection& conn_;
};

// Search rows whose writing was put off so that a long answer is announced without waiting for
// its tokenizing and full-text inserts (search.h: add_message_index_later,
// write_pending_search_rows). Thread-safe; write_all is taken before the store lock.
// Message rows are pushed under the store lock right after their message, and a message is
// indexed at once only while the queue is idle, so the messages holding search rows are always
// the oldest ones: what a crash loses is a run of the newest, which the open finds again.
class PendingSearchRows {
 public:
  struct Entry {
    std::string kind;
    std::string text;
    std::string source_id;
  };
  void push(Entry entry);
  // Calls write for every entry, oldest first, one writer at a time: when it returns, every entry
  // pushed before the call has been written, also those another thread was writing. The first
  // failure stops it and is returned; that entry and the later ones stay queued.
  StoreResult<void> write_all(const std::function<StoreResult<void>(const Entry&)>& write);
  size_t size() const;
  // Nothing queued and no entry being written.
  bool idle() const;

 private:
  mutable Mutex mu_;
  std::deque<Entry> entries_ GUARDED_BY(mu_);
  bool writing_ GUARDED_BY(mu_) = false;  // An entry is taken out and not yet written.
  Mutex writer_mu_ ACQUIRED_BEFORE(mu_);  // Held while entries are written.
};

class Store {
 public:
  Store(Connection conn, std::optional<Vault> vault);
  // Only while the open sequence builds the store, before it is shared.
  Store(Store&& other) noexcept;
  Store& operator=(Store&&) = delete;
  Store(const Store&) = delete;

  // The handle holds the lock until it goes; the analysis cannot follow a lock handed out by
  // value, so it stops here, the one place the connection is reached.
  LockedConnection lock_connection() NO_THREAD_SAFETY_ANALYSIS {
    return LockedConnection(mu_, poisoned_, conn_);
  }

  const std::optional<Vault>& vault() const { return vault_; }
  const std::optional<std::filesystem::path>& data_dir() const { return data_dir_; }
  void set_data_dir(std::optional<std::filesystem::path> dir) { data_dir_ = std::move(dir); }

  // Where the store's timestamps and ids take their time from (the system clock unless set).
  // The clock must outlive the store.
  const time::Clock& clock() const { return *clock_; }
  void set_clock(const time::Clock& clock) { clock_ = &clock; }

  PendingSearchRows& pending_search_rows() { return pending_search_rows_; }

 private:
  Mutex mu_;
  std::atomic<bool> poisoned_{false};
  Connection conn_ GUARDED_BY(mu_);
  std::optional<Vault> vault_;
  std::optional<std::filesystem::path> data_dir_;
  const time::Clock* clock_;
  PendingSearchRows pending_search_rows_;  // empty while the store is moved
};

// The current UTC time in the store's timestamp form ("2025-03-04T05:06:07.1234567Z") and a new
// row id (ULID text), both from the store's clock.
std::string now_rfc3339(const Store& store);
std::string new_id(const Store& store);

// The path without its last component; nullopt only for an empty path or a bare root. A bare
// file name gives the empty path (the working folder).
std::optional<std::filesystem::path> parent_dir_of(const std::filesystem::path& path);

// Registers the vector extension as an automatic extension, once per process; every later
// connection of the process (any opener) then has vec0 and vec_version().
void register_sqlite_vec();

// register_sqlite_vec, then opens read-write, create, URI names, the library's mutex off. A file
// path is made readable by its owner only (0600) first, and so are its -wal and -shm.
StoreResult<Connection> open_connection(const std::filesystem::path& path);
// Busy timeout 5 s, auto_vacuum INCREMENTAL, journal_mode WAL, foreign_keys ON, synchronous
// FULL (every commit synced), in that order.
StoreResult<void> configure_connection(Connection& conn);
// open_connection, configure_connection, check_vec_version; no migration.
StoreResult<Connection> open_archive_connection(const std::filesystem::path& path);
// "SELECT vec_version()"; any failure is kVecUnavailable.
StoreResult<void> check_vec_version(Connection& conn);
// Compares embedding_meta with the built-in constants; replaces them while the vector table is
// empty, else kEmbeddingMismatch.
StoreResult<void> check_embedding_meta(Connection& conn);

// Configures, converts a non-incremental file once (VACUUM), checks the extension, migrates,
// checks the embedding constants and, with a vault, imports its legacy trace files. The store
// has no data_dir.
StoreResult<Store> init_database(Connection conn, std::optional<Vault> vault);
// Gives the store back with data_dir replaced.
Store with_data_dir(Store store, std::optional<std::filesystem::path> dir);
// Opens a database file without a vault; data_dir is the file's parent folder.
StoreResult<Store> open_store(const std::filesystem::path& path);
// The same as open_store, for the start-up path that clears stored secrets.
StoreResult<Store> open_store_at(const std::filesystem::path& path);
// The start-up open: the vault (opened by the caller) and data_dir the file's parent folder.
StoreResult<Store> open_store_with_vault(const std::filesystem::path& path, Vault vault);

}  // namespace zor_core::store
