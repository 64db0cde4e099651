/*
 * Runs the two SQL tools against real SQLite files in a temporary folder and checks answers,
 * refusals and what ends up on disk. The fixture turns a path, a statement and optional parameters
 * into the JSON argument text, passes it to a tool together with a path policy, and unwraps the
 * answer or the failure text. Several tests then read the file back through the sqlite3 command
 * line program, so the tool under test does not vouch for its own writes. Many checks compare
 * complete messages, so a changed wording in the tools has to be changed here as well. A query
 * needs an existing file, which is why tests start with an exec call.
 */
#include "tools/sql.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/conversations.h"
#include "store/db.h"
#include "support/temp_dir.h"

namespace zor_core::tools {
namespace sql_test {

namespace fs = std::filesystem;
using nlohmann::json;

// Both tools answer with this same text, and it takes precedence over the read-only refusal: a
// query holding a CREATE TRIGGER with a body gets this one.
constexpr std::string_view kOneStatement =
    "1 回に実行できるのは 1 文だけです。分けて呼んでください";
constexpr std::string_view kReadOnly =
    "query_sql は読み取り専用です。書き込むなら exec_sql を使ってください";

// The sqlite3 shell's output of one statement on a file, as an outside check of what was written.
std::string shell(const fs::path& db, const std::string& sql) {
  // The statement goes to the shell inside double quotes, so it must not hold a double quote, a
  // dollar sign or a backquote. SQL single quotes pass through unchanged.
  const std::string command = fmt::format("sqlite3 '{}' \"{}\"", db.string(), sql);
  std::string out;
  // When the program cannot be started or fails, the result is an empty or incomplete string.
  // Callers compare against a full line ending in a newline, so that shows as a failed check and
  // not as a pass.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Each test gets a fresh fixture and with it a new temporary folder, so no table survives from one
// test to the next.
class SqlToolsTest : public ::testing::Test {
 protected:
  SqlToolsTest() {
    fs::create_directories(work());
    // The folder outside the policy really exists. A refusal for a path in it is therefore about
    // its place and not about a missing parent folder.
    fs::create_directories(outside());
    policy_ = path_policy_new({work()});
  }

  fs::path work() const { return temp_.path() / "work"; }
  fs::path outside() const { return temp_.path() / "outside"; }
  // The fixture does not create this file; the first successful exec call of a test does.
  fs::path db() const { return work() / "data.db"; }

  // A null params leaves the key out of the call altogether, while an empty array is sent as an
  // empty list. The two are different inputs, and the parameter count test relies on sending the
  // empty list.
  static std::string args(const fs::path& path, const std::string& sql, json params = nullptr) {
    json call = {{"path", path.string()}, {"sql", sql}};
    if (!params.is_null()) call["params"] = std::move(params);
    return call.dump();
  }

  ToolResult<std::string> exec(const std::string& sql, json params = nullptr) const {
    return exec_sql_run(policy_, args(db(), sql, std::move(params)));
  }
  // The default budget is far above what these tests answer, so the cutting notice appears only
  // where a test passes a small budget itself.
  ToolResult<std::string> query(const std::string& sql, json params = nullptr,
                                size_t budget = 100000) const {
    return query_sql_run(policy_, budget, args(db(), sql, std::move(params)));
  }
  // The answer of a call that must succeed, or the failure text for the assertion message.
  static std::string ok(const ToolResult<std::string>& result) {
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(result.has_value()) << result.error().display();
    return result.has_value() ? result.value() : result.error().display();
  }
  // Also requires the kind to be kToolFailed, so a call whose arguments could not be read does not
  // pass for a refused statement.
  static std::string failed(const ToolResult<std::string>& result) {
    EXPECT_FALSE(result.has_value()) << result.value();
    // A successful result has no error to display, so its answer is returned and the caller's
    // comparison fails with readable text.
    if (result.has_value()) return result.value();
    EXPECT_EQ(result.error().kind, ToolError::Kind::kToolFailed);
    return result.error().display();
  }

  zor_test::TempDir temp_;
  PathPolicy policy_;
};

TEST_F(SqlToolsTest, ExecCreatesTheFileAndCountsChangedRows) {
  // Without this check a leftover file would hide that exec_sql creates the database itself.
  ASSERT_FALSE(fs::exists(db()));
  EXPECT_EQ(ok(exec("CREATE TABLE t (a INTEGER, b TEXT)")), "完了（0 行）");
  // The braces make a JSON array of one element, so ?1 receives the text z. Three value groups in
  // one statement count as three changed rows.
  EXPECT_EQ(ok(exec("INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, ?1)", json{"z"})),
            "完了（3 行）");
  EXPECT_EQ(shell(db(), "SELECT group_concat(a || b, ',') FROM t"), "1x,2y,3z\n");
  // The count is of rows matched by the WHERE clause: a is 2 and 3 here, so two.
  EXPECT_EQ(ok(exec("UPDATE t SET b = 'w' WHERE a > 1")), "完了（2 行）");
  EXPECT_EQ(shell(db(), "SELECT count(*) FROM t WHERE b = 'w'"), "2\n");
}

TEST_F(SqlToolsTest, QueryAnswersATable) {
  ok(exec("CREATE TABLE t (a INTEGER, b TEXT)"));
  // With no rows the answer is the count alone, without the line of column names.
  EXPECT_EQ(ok(query("SELECT a, b FROM t")), "0 行");
  ok(exec("INSERT INTO t VALUES (1, 'x'), (2, NULL)"));
  // The heading uses the alias, label, and not the column's own name.
  EXPECT_EQ(ok(query("SELECT a, b AS label FROM t ORDER BY a")),
            "2 行\na | label\n1 | x\n2 | NULL");
  // exec_sql hands a read-only statement to the same table form.
  EXPECT_EQ(ok(exec("SELECT a FROM t WHERE a = 2")), "1 行\na\n2");
}

// Cells are written to stay on one line and to be readable: a line feed becomes a space while a
// carriage return stays, a blob shows only its size, and a byte that is not UTF-8 becomes U+FFFD.
// Real numbers are written out without an exponent, and 9e999, which overflows a double, shows as
// inf.
TEST_F(SqlToolsTest, RendersEachStorageClass) {
  // No case reads this table. The statement makes the file, which query_sql would not create.
  ok(exec("CREATE TABLE t (a)"));
  // One character more than a cell may show. The limit counts characters and not bytes: 日 followed
  // by 400 x is 401 characters, so it is cut to 日 and 399 x plus the ellipsis, although 日 alone
  // takes three bytes.
  const std::string long_text(401, 'x');
  const struct {
    std::string expression;
    std::string shown;
  } cases[] = {
      {"NULL", "NULL"},
      {"-42", "-42"},
      {"2.0", "2"},
      {"0.5", "0.5"},
      {"-1.25", "-1.25"},
      {"1e21", "1" + std::string(21, '0')},
      {"1e-7", "0.0000001"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"9e999", "inf"},
      {"-9e999", "-inf"},
      {"zeroblob(16)", "<16 バイト>"},
      {"'a' || char(10) || 'b' || char(13)", "a b\r"},
      {"CAST(x'61ff62' AS TEXT)",
       "a\xEF\xBF\xBD"
       "b"},
      {"'" + std::string(400, 'y') + "'", std::string(400, 'y')},
      {"'" + long_text + "'", std::string(400, 'x') + "…"},
      {"'日" + std::string(400, 'x') + "'", "日" + std::string(399, 'x') + "…"},
  };
  for (const auto& c : cases) {
    // The fixed alias v makes the first two lines the same in each case, so a difference can come
    // only from the rendered value.
    EXPECT_EQ(ok(query("SELECT " + c.expression + " AS v")), "1 行\nv\n" + c.shown) << c.expression;
  }
}

TEST_F(SqlToolsTest, CutsAfterTwoHundredRows) {
  ok(exec("CREATE TABLE t (a)"));
  // Gives the rows 1 to n without storing any, so the boundary can be tested on both sides with
  // one statement.
  const auto numbers = [](int n) {
    return fmt::format(
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < {})"
        " SELECT i FROM c",
        n);
  };
  // With 201 rows the heading says 200: it counts the rows shown, not the rows the statement would
  // give.
  const std::string cut = ok(query(numbers(201)));
  EXPECT_TRUE(cut.starts_with("200 行\ni\n1\n2\n")) << cut.substr(0, 40);
  EXPECT_TRUE(cut.ends_with("\n200\n（200 行で打ち切りました。条件を絞ってください）"));
  // Exactly 200 rows are a complete answer and must not carry the notice.
  const std::string whole = ok(query(numbers(200)));
  EXPECT_TRUE(whole.starts_with("200 行\n"));
  EXPECT_TRUE(whole.ends_with("\n199\n200"));
}

TEST_F(SqlToolsTest, BindsParameterValues) {
  ok(exec("CREATE TABLE t (a)"));
  // typeof shows the storage class that was bound, which the printed value alone would hide. True
  // is bound as the integer 1. The last number is 2 to the power 63, one more than a signed 64-bit
  // integer holds, so it is bound as a real.
  EXPECT_EQ(ok(query("SELECT typeof(?1), ?1, typeof(?2), ?2, typeof(?3), typeof(?4), ?4, "
                     "typeof(?5), ?5, typeof(?6)",
                     json::parse(R"([1, "a", null, true, 1.5, 9223372036854775808])"))),
            "1 行\ntypeof(?1) | ?1 | typeof(?2) | ?2 | typeof(?3) | typeof(?4) | ?4 | typeof(?5) "
            "| ?5 | typeof(?6)\ninteger | 1 | text | a | null | integer | 1 | real | 1.5 | real");
  // A named parameter is filled by its position in the array; no names are passed.
  EXPECT_EQ(ok(query("SELECT :name", json{"named"})), "1 行\n:name\nnamed");
  // The refused value is repeated in compact JSON, so the spacing of the input is lost: {"k": 1}
  // comes back as {"k":1}.
  EXPECT_EQ(failed(query("SELECT ?1", json::parse(R"([[1,2]])"))),
            "params には文字列・数値・真偽・null だけを渡してください: [1,2]");
  EXPECT_EQ(failed(exec("INSERT INTO t VALUES (?1)", json::parse(R"([{"k": 1}])"))),
            R"(params には文字列・数値・真偽・null だけを渡してください: {"k":1})");
}

// Too few parameters report the number passed, but too many report one more than needed, since
// counting stops at the first surplus value: three values for a statement that takes none give
// "Got 1, needed 0".
TEST_F(SqlToolsTest, RefusesAWrongParameterCount) {
  ok(exec("CREATE TABLE t (a, b, c)"));
  const struct {
    std::string sql;
    json params;
    std::string counts;
  } cases[] = {
      {"SELECT ?1", json{1, 2}, "Got 2, needed 1"},
      {"SELECT ?1, ?2", json::array(), "Got 0, needed 2"},
      {"SELECT ?1, ?2, ?3", json{1}, "Got 1, needed 3"},
      {"SELECT 1", json{1, 2, 3}, "Got 1, needed 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failed(query(c.sql, c.params)),
              "SQL の実行に失敗しました: Wrong number of parameters passed to query. " + c.counts)
        << c.sql;
  }
  EXPECT_EQ(
      failed(exec("INSERT INTO t VALUES (?1, ?2, ?3)", json{1})),
      "SQL の実行に失敗しました: Wrong number of parameters passed to query. Got 1, needed 3");
  // The count is checked before the statement runs, so no row with unbound columns was stored.
  EXPECT_EQ(shell(db(), "SELECT count(*) FROM t"), "0\n");
}

// A semicolon may be followed by blanks, comments and further semicolons, but by nothing else, not
// even text that is no statement, such as x. Semicolons inside strings, the three forms of quoted
// names and comments do not end a statement. The trigger is refused for the text after the
// semicolon in its body, and 4/2 shows that a single slash does not open a comment.
TEST_F(SqlToolsTest, AcceptsOneStatementOnly) {
  ok(exec("CREATE TABLE t (a)"));
  const struct {
    std::string sql;
    bool accepted;
  } cases[] = {
      {"SELECT 1; SELECT 2", false},
      {"SELECT 1;x", false},
      {"SELECT 1; - 1", false},
      {"CREATE TRIGGER g AFTER INSERT ON t BEGIN DELETE FROM t; END", false},
      {"SELECT 1;", true},
      {"SELECT 1;;  \n\t;", true},
      {"SELECT 1; -- done", true},
      {"SELECT 1; -- done\n  ", true},
      {"SELECT 1; /* done */ ;", true},
      {"SELECT ';x' AS v", true},
      {"SELECT 1 AS \"a;b\"", true},
      {"SELECT 1 AS `a;b`", true},
      {"SELECT 1 AS [a;b]", true},
      {"SELECT 1 -- ; x\n", true},
      {"SELECT 1 /* ; x */", true},
      {"SELECT 4/2", true},
  };
  for (const auto& c : cases) {
    const auto result = query(c.sql);
    if (c.accepted) {
      EXPECT_TRUE(result.has_value()) << c.sql << ": " << result.error().display();
    } else {
      EXPECT_EQ(failed(result), kOneStatement) << c.sql;
    }
  }
  // The whole text is refused before the first INSERT runs, as the zero count below confirms.
  EXPECT_EQ(failed(exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)")), kOneStatement);
  EXPECT_EQ(shell(db(), "SELECT count(*) FROM t"), "0\n");
}

TEST_F(SqlToolsTest, ReportsStatementsThatDoNotPrepare) {
  ok(exec("CREATE TABLE t (a)"));
  // The failure carries SQLite's own message, then the statement and the offset. Only the
  // beginning is compared, so anything after the offset is left open.
  const std::string bad = failed(query("SELEC 1"));
  EXPECT_TRUE(
      bad.starts_with("SQL を解釈できません: near \"SELEC\": syntax error in SELEC 1 at offset 0"))
      << bad;
  EXPECT_TRUE(
      failed(query("SELECT * FROM missing")).starts_with("SQL を解釈できません: no such table"));
  // Text with nothing but blanks and a comment, like empty text, gives SQLite no statement to run
  // and needs a message of its own.
  EXPECT_EQ(failed(query("  -- nothing")), "SQL を解釈できません: 実行する文がありません");
  EXPECT_EQ(failed(exec("")), "SQL を解釈できません: 実行する文がありません");
}

TEST_F(SqlToolsTest, QueryRefusesWritingStatementsBeforeTheyRun) {
  ok(exec("CREATE TABLE t (a)"));
  ok(exec("INSERT INTO t VALUES (1)"));
  // Comparing the file's bytes finds changes that a look at the rows would miss: user_version, for
  // one, is kept in the database header and not in any table.
  const std::string before = zor_test::read_file_bytes(db());
  for (const char* sql : {"INSERT INTO t VALUES (2)", "UPDATE t SET a = 3", "DELETE FROM t",
                          "CREATE TABLE u (b)", "PRAGMA user_version = 7", "DROP TABLE t"}) {
    EXPECT_EQ(failed(query(sql)), kReadOnly) << sql;
  }
  EXPECT_EQ(zor_test::read_file_bytes(db()), before);
}

TEST_F(SqlToolsTest, ExecReportsFailingStatements) {
  ok(exec("CREATE TABLE t (a UNIQUE)"));
  ok(exec("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(failed(exec("INSERT INTO t VALUES (1)")),
            "SQL の実行に失敗しました: UNIQUE constraint failed: t.a");
  // A writing statement with rows to give back is refused without writing anything.
  EXPECT_EQ(failed(exec("INSERT INTO t VALUES (2) RETURNING a")),
            "SQL の実行に失敗しました: Execute returned results - did you mean to call query?");
  // One row covers both refusals above: neither the duplicate 1 nor the 2 with RETURNING was
  // stored.
  EXPECT_EQ(shell(db(), "SELECT count(*) FROM t"), "1\n");
}

// SQLite counts ATTACH as read-only, so it passes the check for writing statements and fails only
// when it is run, against a limit of zero attached databases. That is why both tools give the row
// reading message for it. VACUUM INTO counts as writing, so query_sql refuses it before it runs.
TEST_F(SqlToolsTest, NoDatabaseCanBeAttachedOrWrittenElsewhere) {
  ok(exec("CREATE TABLE t (a)"));
  const fs::path target = outside() / "copy.db";
  const std::string attach = fmt::format("ATTACH DATABASE '{}' AS o", target.string());
  const std::string vacuum = fmt::format("VACUUM INTO '{}'", target.string());
  EXPECT_EQ(failed(query(attach)),
            "行の読み出しに失敗しました: too many attached databases - max 0");
  EXPECT_EQ(failed(exec(attach)),
            "行の読み出しに失敗しました: too many attached databases - max 0");
  EXPECT_EQ(failed(query(vacuum)), kReadOnly);
  EXPECT_TRUE(failed(exec(vacuum)).starts_with("SQL の実行に失敗しました: "));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(failed(query("SELECT load_extension('/nonexistent')")),
            "行の読み出しに失敗しました: not authorized");
}

// The pragmas and the function that act beyond the tool's connection are refused, so the
// process's own store keeps recording afterwards.
TEST_F(SqlToolsTest, NothingReachesTheProcessWideEngine) {
  // This connection lives in the same process as the tools' connections. SQLite's heap limits
  // apply to the whole process, so a limit set through a tool would also hit this store.
  auto store = store::open_store(temp_.path() / "zor.db");
  ASSERT_TRUE(store) << store.error().display();
  ok(exec("CREATE TABLE t (a)"));
  for (const std::string sql :
       {"PRAGMA hard_heap_limit=1", "PRAGMA soft_heap_limit=1", "PRAGMA temp_store_directory='/'",
        "PRAGMA data_store_directory='/'", "PRAGMA threads=8", "PRAGMA shrink_memory",
        "SELECT fts3_tokenizer('simple')"}) {
    // Only the words "not authorized" are looked for, so the test does not fix at which stage,
    // preparing or running, the refusal comes.
    EXPECT_TRUE(failed(query(sql)).find("not authorized") != std::string::npos) << sql;
    EXPECT_TRUE(failed(exec(sql)).find("not authorized") != std::string::npos) << sql;
  }
  // A negative argument reads the limit without changing it, and zero means that no limit is set.
  EXPECT_EQ(sqlite3_hard_heap_limit64(-1), 0);
  EXPECT_EQ(sqlite3_soft_heap_limit64(-1), 0);
  EXPECT_TRUE(store::insert_conversation(*store, "still recording", std::nullopt));
}

TEST_F(SqlToolsTest, GuardRefusesPathsBeforeSqliteOpensThem) {
  const fs::path dangling = work() / "dangling.db";
  // The link itself is in the allowed folder but points to a missing file outside it. Creating a
  // database through the link would put target.db in the outside folder.
  fs::create_symlink(outside() / "target.db", dangling);
  const fs::path missing = work() / "missing.db";
  // The tools differ for a missing file outside the root: query_sql needs an existing file and
  // reports it as not found, while exec_sql could create one and so reports the place.
  const struct {
    fs::path path;
    PathRefusal query_refusal;
    PathRefusal exec_refusal;
  } cases[] = {
      {outside() / "o.db", PathRefusal::kNotFound, PathRefusal::kOutsideWorkRoot},
      {work() / "secret.db", PathRefusal::kProtected, PathRefusal::kProtected},
      {work() / ".git" / "x.db", PathRefusal::kProtected, PathRefusal::kProtected},
      {dangling, PathRefusal::kNotFound, PathRefusal::kOutsideWorkRoot},
      {"relative.db", PathRefusal::kNotAbsolute, PathRefusal::kNotAbsolute},
  };
  for (const auto& c : cases) {
    const auto queried = query_sql_run(policy_, 1000, args(c.path, "SELECT 1"));
    EXPECT_EQ(failed(queried), refusal_text(c.query_refusal)) << c.path;
    const auto executed = exec_sql_run(policy_, args(c.path, "CREATE TABLE t (a)"));
    EXPECT_EQ(failed(executed), refusal_text(c.exec_refusal)) << c.path;
  }
  // The refused CREATE TABLE calls must leave nothing behind, neither at the path given nor at the
  // link's target.
  EXPECT_FALSE(fs::exists(outside() / "o.db"));
  EXPECT_FALSE(fs::exists(outside() / "target.db"));
  EXPECT_FALSE(fs::exists(work() / "secret.db"));
  // query_sql never creates a file.
  EXPECT_EQ(failed(query_sql_run(policy_, 1000, args(missing, "SELECT 1"))),
            refusal_text(PathRefusal::kNotFound));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(SqlToolsTest, QueryAnswerKeepsToTheBudget) {
  ok(exec("CREATE TABLE t (a)"));
  // The budget counts characters and covers the heading: the count line, the column name and their
  // two line breaks take 6, which leaves 4 of the 10 for the value. The notice is added on top of
  // the budget.
  EXPECT_EQ(ok(query("SELECT 'あいうえおかきくけこ' AS v", nullptr, 10)),
            "1 行\nv\nあいうえ\n（出力が長いため打ち切りました。列や条件を絞ってください）");
  // This answer is exactly 7 characters long, so it fits and gets no notice.
  EXPECT_EQ(ok(query("SELECT 1 AS v", nullptr, 7)), "1 行\nv\n1");
  EXPECT_EQ(cut_sql_output("abc", 2),
            "ab\n（出力が長いため打ち切りました。列や条件を絞ってください）");
  EXPECT_EQ(cut_sql_output("abc", 3), "abc");
}

TEST_F(SqlToolsTest, ArgumentTextThatDoesNotReadIsToolArgs) {
  // One call lacks sql and the other gives it as a number. Both fail while the arguments are read,
  // so the kind is kToolArgs, although the path would be no use either.
  for (const auto& run : {query_sql_run(policy_, 100, R"({"path": "/x"})"),
                          exec_sql_run(policy_, R"({"path": "/x", "sql": 1})")}) {
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, ToolError::Kind::kToolArgs);
  }
}

}  // namespace sql_test
}  // namespace zor_core::tools
