/*
 * Runs one SQL statement per call against a SQLite file and turns the outcome into a short text
 * answer or a ToolError. A call parses its arguments, has the path checked, opens a connection of
 * its own with limits set, converts the parameters, prepares the single statement, binds, steps
 * and renders. The read path opens the file read-only; the write path may create it, caps its
 * growth, and hands a statement that only reads to the same table renderer. The connection, the
 * statement and the deadline belong to the call, so no open transaction carries over to the next
 * one. The limits must be in place before any caller's SQL is prepared, because the authorizer
 * acts at prepare time.
 */
#include "tools/sql.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/text.h"

namespace zor_core::tools {
namespace {

// Texts ending in a colon are prefixes that failure() joins with a detail, either SQLite's own
// message or one of the fixed texts here. kOneStatement and kQueryReadOnly are used alone as whole
// messages.
constexpr std::string_view kOpenFailed = "DB を開けません: ";
constexpr std::string_view kInitFailed = "DB の初期化に失敗しました: ";
constexpr std::string_view kOneStatement =
    "1 回に実行できるのは 1 文だけです。分けて呼んでください";
constexpr std::string_view kParseFailed = "SQL を解釈できません: ";
constexpr std::string_view kNoStatement = "実行する文がありません";
constexpr std::string_view kMultipleStatements = "Multiple statements provided";
constexpr std::string_view kQueryReadOnly =
    "query_sql は読み取り専用です。書き込むなら exec_sql を使ってください";
constexpr std::string_view kExecFailed = "SQL の実行に失敗しました: ";
constexpr std::string_view kReturnedRows = "Execute returned results - did you mean to call query?";
constexpr std::string_view kReadFailed = "行の読み出しに失敗しました: ";
constexpr std::string_view kOutputCut =
    "\n（出力が長いため打ち切りました。列や条件を絞ってください）";
constexpr std::string_view kColumnSeparator = " | ";

constexpr std::string_view kTimedOut =
    "時間の上限 30 秒を超えたため中止しました（変更は取り消されました）";
// How long SQLite keeps retrying a locked database before the call fails as busy.
constexpr int kBusyTimeoutMs = 5000;
// One statement may run this long before it is interrupted (and its transaction rolled back).
constexpr auto kStatementTimeLimit = std::chrono::seconds(30);
// How much one exec_sql call may grow its database.
constexpr int64_t kMaxGrowthBytes = int64_t{1} << 30;
// Pragmas whose effect reaches beyond the tool's own connection (the whole process, or files
// elsewhere).
constexpr std::array<std::string_view, 6> kProcessPragmas = {
    "hard_heap_limit",      "soft_heap_limit", "temp_store_directory",
    "data_store_directory", "threads",         "shrink_memory"};
constexpr size_t kMaxRows = 200;
constexpr size_t kMaxValueChars = 400;

// sqlite3_close_v2 accepts a connection that still has unfinalized statements and puts off the
// real close until they are gone. A failed open can also leave a handle that needs this.
struct SqlConnectionDeleter {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlConnection = std::unique_ptr<sqlite3, SqlConnectionDeleter>;

ToolError failure(std::string_view prefix, std::string_view detail) {
  return ToolError::tool_failed(std::string(prefix) + std::string(detail));
}

// Reads the connection's latest error, so it must be called before another SQLite call on db
// replaces that message.
ToolError engine_failure(std::string_view prefix, sqlite3* db) {
  return failure(prefix, sqlite3_errmsg(db));
}

// The statement time limit of one call, checked by SQLite's progress handler.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  // Set once and not cleared. After a failure the tool bodies read it to tell a timeout from any
  // other error, since SQLite itself reports only an interruption.
  bool passed = false;
};

// A non-zero return makes SQLite abort the running statement with SQLITE_INTERRUPT.
int past_deadline(void* context) {
  auto* deadline = static_cast<Deadline*>(context);
  if (std::chrono::steady_clock::now() >= deadline->at) deadline->passed = true;
  return deadline->passed ? 1 : 0;
}

// A connection with its deadline; the deadline outlives the connection that points at it.
struct ToolDb {
  // Held on the heap because the progress handler keeps its raw address: moving a ToolDb moves the
  // pointer, not the Deadline. Members are destroyed in reverse order, so the connection closes
  // first; keep this one declared before db.
  std::unique_ptr<Deadline> deadline;
  SqlConnection db;
  sqlite3* get() const { return db.get(); }
  // The failure of a statement: the time-limit text when the deadline ended it.
};

// NOFOLLOW on top of the mode flags: a link planted under the guarded name after the guard
// looked is refused rather than followed.
ToolResult<ToolDb> open_tool_db(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Takes ownership before rc is looked at, because sqlite3_open_v2 may return a handle even when
  // it fails. That handle also carries the error message; without one, the text for the bare code
  // is used.
  ToolDb tool{std::make_unique<Deadline>(), SqlConnection(raw)};
  if (rc != SQLITE_OK) {
    return failure(kOpenFailed, raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  TRY_VOID(init_tool_db(tool.get()));
  // The clock starts here and covers all the work on this connection, preparing included, not each
  // statement anew. SQLite calls the handler about every 10000 virtual machine steps, so the stop
  // comes a little after the limit.
  tool.deadline->at = std::chrono::steady_clock::now() + kStatementTimeLimit;
  sqlite3_progress_handler(tool.get(), 10000, past_deadline, tool.deadline.get());
  return tool;
}

// Caps the database's growth in this call: max_page_count holds for the connection only.
ToolResult<void> cap_growth(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int64_t pages = 0;
  int64_t page_size = 4096;
  for (const auto& [pragma, out] :
       {std::pair{"PRAGMA page_count", &pages}, std::pair{"PRAGMA page_size", &page_size}}) {
    if (sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr) != SQLITE_OK)
      return engine_failure(kInitFailed, db);
    SqlStatement statement(raw);
    if (sqlite3_step(raw) == SQLITE_ROW) *out = sqlite3_column_int64(raw, 0);
  }
  // The limit is a page count: a file of 10 pages of 4096 bytes gets 10 + 1073741824 / 4096 =
  // 262154 pages, and a new file 262144. 512 is SQLite's smallest page size; the floor also rules
  // out a division by zero.
  const int64_t limit = pages + kMaxGrowthBytes / std::max<int64_t>(page_size, 512);
  const std::string sql = fmt::format("PRAGMA max_page_count = {}", limit);
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return engine_failure(kInitFailed, db);
  return {};
}

// Refuses what reaches beyond the connection: process-wide pragmas and fts3_tokenizer(), whose
// one-argument form returns a code pointer and whose two-argument form installs one.
int authorize(void* /*context*/, int action, const char* first, const char* second,
              const char* /*database*/, const char* /*trigger*/) {
  if (action == SQLITE_PRAGMA && first != nullptr) {
    const std::string name = text::to_lower_ascii(first);
    for (std::string_view pragma : kProcessPragmas) {
      if (name == pragma) return SQLITE_DENY;
    }
  }
  // For SQLITE_FUNCTION the name comes in the second argument. A denial makes sqlite3_prepare_v2
  // fail, so the statement never starts.
  if (action == SQLITE_FUNCTION && second != nullptr &&
      text::to_lower_ascii(second) == "fts3_tokenizer")
    return SQLITE_DENY;
  return SQLITE_OK;
}

// Converts all parameters before any is bound; the first one that cannot be converted ends the
// call with its own message.
ToolResult<std::vector<args::SqlParamValue>> sql_values(const std::vector<args::AnyValue>& params) {
  std::vector<args::SqlParamValue> values;
  values.reserve(params.size());
  for (const auto& param : params) {
    auto value = args::sql_param_value(param);
    if (!value) return ToolError::tool_failed(std::move(value).error());
    values.push_back(std::move(value).value());
  }
  return values;
}

// Moves pos past the next occurrence of `end` (closers are ASCII, so a byte search is exact in
// UTF-8), or to the end of the text.
void skip_past(std::string_view sql, size_t& pos, std::string_view end) {
  // An unclosed quote or comment takes the rest of the text, which ends the scan; the parser then
  // judges what is wrong with it.
  const size_t found = sql.find(end, pos);
  pos = found == std::string_view::npos ? sql.size() : found + end.size();
}

// True when anything but white space, comments and semicolons follows the first semicolon
// outside quotes and comments.
bool has_text_after_semicolon(std::string_view sql) {
  bool after_semicolon = false;
  size_t pos = 0;
  while (pos < sql.size()) {
    const char32_t c = text::decode_next(sql, pos);
    switch (c) {
      case U'\'':
      case U'"':
      case U'`':
        // A doubled quote needs no case of its own: in 'it''s' the first part closes at the second
        // quote, and the third opens a new part that ends at the last. A semicolon inside stays
        // hidden either way.
        skip_past(sql, pos, sql.substr(pos - 1, 1));  // quotes are one byte
        continue;
      case U'[':
        skip_past(sql, pos, "]");
        continue;
      case U'-':
        if (pos < sql.size() && sql[pos] == '-') {
          // pos stands on the second dash; stepping over it starts the search in the comment's
          // body.
          skip_past(sql, ++pos, "\n");
          continue;
        }
        break;
      case U'/':
        if (pos < sql.size() && sql[pos] == '*') {
          skip_past(sql, ++pos, "*/");
          continue;
        }
        break;
      case U';':
        after_semicolon = true;
        continue;
      default:
        break;
    }
    if (after_semicolon && !text::is_white_space(c)) return true;
  }
  return false;
}

// Prepares the first statement of `sql`; `used` is the number of bytes it took. A text of
// only white space and comments gives a null statement.
ToolResult<SqlStatement> prepare_first(sqlite3* db, std::string_view sql, size_t& used) {
  // sqlite3_prepare_v2 takes the length as an int, so a longer text would be cut or turn negative
  // in the cast below.
  if (sql.size() > static_cast<size_t>(INT_MAX)) {
    return failure(kParseFailed, sqlite3_errstr(SQLITE_TOOBIG));
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  SqlStatement statement(raw);
  if (rc != SQLITE_OK) {
    // Negative when the error has no place in the text. Otherwise it is a byte offset into the
    // text passed here, which for a later pass is the remainder and not the whole SQL.
    const int offset = sqlite3_error_offset(db);
    if (offset < 0) return engine_failure(kParseFailed, db);
    return failure(kParseFailed,
                   fmt::format("{} in {} at offset {}", sqlite3_errmsg(db), sql, offset));
  }
  used = tail != nullptr ? static_cast<size_t>(tail - sql.data()) : sql.size();
  return statement;
}

ToolResult<void> bind_one(sqlite3_stmt* statement, int index, const args::SqlParamValue& value) {
  // Picks the bind call from the type the variant holds, at compile time. Whatever is not null, an
  // integer or a double is bound as UTF-8 text by length, and SQLITE_TRANSIENT has SQLite copy it,
  // so the value need not outlive the call.
  const int rc = std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          return sqlite3_bind_null(statement, index);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return sqlite3_bind_int64(statement, index, v);
        } else if constexpr (std::is_same_v<V, double>) {
          return sqlite3_bind_double(statement, index, v);
        } else {
          return sqlite3_bind_text64(statement, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        }
      },
      value);
  if (rc != SQLITE_OK) return engine_failure(kExecFailed, sqlite3_db_handle(statement));
  return {};
}

// Binds value k to index k. The count reported as got is the number of values walked: all of
// them when there are too few, one past the needed count when there are too many.
ToolResult<void> bind_values(sqlite3_stmt* statement,
                             const std::vector<args::SqlParamValue>& values) {
  // SQLite gives the highest parameter index here, so a lone ?3 needs three values.
  const auto needed = static_cast<size_t>(sqlite3_bind_parameter_count(statement));
  size_t got = 0;
  for (const auto& value : values) {
    // Counted before binding because SQLite's parameter indexes start at 1.
    ++got;
    if (got > needed) break;
    TRY_VOID(bind_one(statement, static_cast<int>(got), value));
  }
  // With 2 needed, 5 values stop the loop at "Got 3, needed 2", and 1 value gives "Got 1, needed
  // 2". Values already bound do no harm, since the statement has not been stepped.
  if (got != needed) {
    return failure(
        kExecFailed,
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", got, needed));
  }
  return {};
}

// The shortest digits that read back as the same double, written without an exponent.
std::string plain_decimal(double value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (std::isnan(value)) return "NaN";  // SQLite stores NaN as NULL; kept for completeness
  char buffer[64];
  // Without a precision, to_chars gives the shortest text that reads back exactly, and the
  // scientific form always has one digit before the point. That lets the digits and the exponent
  // be taken apart below.
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<size_t>(written.ptr - buffer));
  std::string out;
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars accepts a leading minus but not a plus, so "+03" would not be read.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // 1234.5 is written 1.2345e+03: the digits are 12345, the exponent is 3, and the point goes
  // after 4 digits.
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const auto count = static_cast<long>(digits.size());
  // 0.00012 is 1.2e-04, so point is -3 and three zeros go between "0." and "12".
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= count) {
    // 1e20 has one digit and point 21, so 20 zeros follow. 1.0 has point 1 and comes out as "1",
    // with no fraction to mark it as a real.
    out += digits + std::string(static_cast<size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// Counts characters, not bytes, so a multibyte character is not split. A text of 401 characters
// becomes its first 400 and the ellipsis.
std::string cut_value(std::string value) {
  if (text::char_count(value) <= kMaxValueChars) return value;
  return std::string(text::take_chars(value, kMaxValueChars)) + "…";
}

std::string render_text(const unsigned char* bytes, int size) {
  std::string out = text::lossy_utf8(std::string_view(
      reinterpret_cast<const char*>(bytes), bytes != nullptr ? static_cast<size_t>(size) : 0));
  // A line feed inside a value would break the table, where each row is one line.
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

std::string render_row(sqlite3_stmt* statement, int columns) {
  std::vector<std::string> values;
  values.reserve(static_cast<size_t>(columns));
  for (int i = 0; i < columns; ++i) values.push_back(render_sql_value(statement, i));
  return join(values, kColumnSeparator);
}

}  // namespace

ToolResult<void> init_tool_db(sqlite3* db) {
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    return engine_failure(kInitFailed, db);
  }
  // sqlite3_limit returns the earlier value and not a status, so the second call, whose -1 changes
  // nothing, reads the limit back to confirm it.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  if (sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, -1) != 0) {
    return failure(kInitFailed, "attached-database limit not set");
  }
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr) != SQLITE_OK ||
      sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr) != SQLITE_OK ||
      sqlite3_set_authorizer(db, authorize, nullptr) != SQLITE_OK) {
    return engine_failure(kInitFailed, db);
  }
  return {};
}

ToolResult<SqlStatement> prepare_single_statement(sqlite3* db, std::string_view sql) {
  if (has_text_after_semicolon(sql)) return ToolError::tool_failed(std::string(kOneStatement));
  size_t used = 0;
  TRY(SqlStatement statement, prepare_first(db, sql, used));
  if (!statement) return failure(kParseFailed, kNoStatement);
  std::string_view rest = sql.substr(used);
  // Prepares what is left to make sure no second statement hides there: one that parses is refused
  // as multiple, one that does not parse fails with its own error. White space and comments give a
  // null statement and are stepped over.
  while (!rest.empty()) {
    TRY(SqlStatement next, prepare_first(db, rest, used));
    if (next) return failure(kParseFailed, kMultipleStatements);
    // A pass that takes no bytes would repeat forever.
    if (used == 0) break;
    rest.remove_prefix(used);
  }
  return statement;
}

ToolResult<std::string> run_sql_query(sqlite3* db, std::string_view sql,
                                      const std::vector<args::SqlParamValue>& values) {
  TRY(SqlStatement statement, prepare_single_statement(db, sql));
  if (sqlite3_stmt_readonly(statement.get()) == 0) {
    return ToolError::tool_failed(std::string(kQueryReadOnly));
  }
  const int columns = sqlite3_column_count(statement.get());
  std::vector<std::string> names;
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(statement.get(), i);
    // Copies the name, because SQLite's pointer lasts only until the statement is finalized or
    // prepared again.
    names.emplace_back(name != nullptr ? name : "");
  }
  TRY_VOID(bind_values(statement.get(), values));

  std::vector<std::string> rows;
  bool cut = false;
  for (;;) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW) {
      // Checked after a further row has arrived, so a result of exactly 200 rows carries no
      // notice; the 201st row sets cut and is not rendered.
      if (rows.size() == kMaxRows) {
        cut = true;
        break;
      }
      rows.push_back(render_row(statement.get(), columns));
    } else if (rc == SQLITE_DONE) {
      if (sqlite3_reset(statement.get()) != SQLITE_OK) return engine_failure(kReadFailed, db);
      break;
    } else {
      return engine_failure(kReadFailed, db);
    }
  }
  // Without rows the column names are left out as well.
  if (rows.empty()) return std::string("0 行");
  std::string out = fmt::format("{} 行\n{}", rows.size(), join(names, kColumnSeparator));
  for (const auto& row : rows) out += "\n" + row;
  if (cut) out += fmt::format("\n（{} 行で打ち切りました。条件を絞ってください）", kMaxRows);
  return out;
}

std::string render_sql_value(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return fmt::format("{}", sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return cut_value(plain_decimal(sqlite3_column_double(statement, column)));
    case SQLITE_BLOB:
      return fmt::format("<{} バイト>", sqlite3_column_bytes(statement, column));
    default: {
      // The text must be asked for before its size: the call may convert the value to UTF-8, and
      // sqlite3_column_bytes then gives the length of the converted form.
      const unsigned char* bytes = sqlite3_column_text(statement, column);
      return cut_value(render_text(bytes, sqlite3_column_bytes(statement, column)));
    }
  }
}

std::string cut_sql_output(std::string_view text, size_t limit) {
  // limit counts the characters of text alone; the notice is added after them.
  if (text::char_count(text) <= limit) return std::string(text);
  return std::string(text::take_chars(text, limit)) + std::string(kOutputCut);
}

ToolResult<std::string> query_sql_run(const PathPolicy& policy, size_t output_budget,
                                      std::string_view argument_text) {
  TRY(args::QuerySqlArgs args, args::parse_query_sql_args(argument_text));
  auto path = resolve_tool_path(policy, args.path);
  if (!path) return ToolError::tool_failed(std::string(refusal_text(path.error())));
  TRY(ToolDb db, open_tool_db(*path, SQLITE_OPEN_READONLY));
  TRY(auto values, sql_values(args.params));
  auto answered = run_sql_query(db.get(), args.sql, values);
  // Only a failure is replaced by the time-limit text; an answer that finished is returned even if
  // the deadline is near.
  if (!answered && db.deadline->passed) return failure(kReadFailed, kTimedOut);
  TRY(std::string answer, std::move(answered));
  return cut_sql_output(answer, output_budget);
}

ToolResult<std::string> exec_sql_run(const PathPolicy& policy, std::string_view argument_text) {
  TRY(args::ExecSqlArgs args, args::parse_exec_sql_args(argument_text));
  auto path = resolve_new_tool_path(policy, args.path);
  if (!path) return ToolError::tool_failed(std::string(refusal_text(path.error())));
  // SQLite changes the file in place: not through a second hard link, not a read-only file.
  if (auto refusal = in_place_write_refusal(*path))
    return ToolError::tool_failed(std::string(refusal_text(*refusal)));
  // SQLITE_OPEN_CREATE makes a missing file. NOMUTEX drops SQLite's lock on the connection, which
  // holds only while a single thread uses it, as this call does.
  TRY(ToolDb db, open_tool_db(*path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                         SQLITE_OPEN_NOMUTEX));
  TRY_VOID(cap_growth(db.get()));
  TRY(auto values, sql_values(args.params));
  TRY(SqlStatement statement, prepare_single_statement(db.get(), args.sql));
  // A statement that only reads is prepared again by run_sql_query, so this one is released first.
  if (sqlite3_stmt_readonly(statement.get()) != 0) {
    statement.reset();
    auto answered = run_sql_query(db.get(), args.sql, values);
    if (!answered && db.deadline->passed) return failure(kReadFailed, kTimedOut);
    return answered;
  }
  // A writing statement that yields rows (RETURNING) is refused before it runs: stepping it
  // once would commit the change and then report the call as failed.
  if (sqlite3_column_count(statement.get()) > 0) return failure(kExecFailed, kReturnedRows);
  TRY_VOID(bind_values(statement.get(), values));
  const int step = sqlite3_step(statement.get());
  // Copied at once, because the reset below may replace the message SQLite holds.
  const std::string step_error = sqlite3_errmsg(db.get());
  const int reset = sqlite3_reset(statement.get());
  if (step == SQLITE_DONE) {
    if (reset != SQLITE_OK) return engine_failure(kExecFailed, db.get());
    // The connection is new, so the count can come only from this statement; a plain CREATE TABLE
    // reports 0.
    return fmt::format("完了（{} 行）", sqlite3_changes64(db.get()));
  }
  if (step == SQLITE_ROW) return failure(kExecFailed, kReturnedRows);
  if (db.deadline->passed) return failure(kExecFailed, kTimedOut);
  return failure(kExecFailed, step_error);
}

}  // namespace zor_core::tools
