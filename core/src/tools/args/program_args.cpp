/*
 * Declares how the arguments of the program, SQL and custom tools are read, and turns SQL
 * parameters into values that can be bound. The json_record tables give both the reader and the
 * schema generator their fields and texts. Argument text can be read in two ways: the *_from_json
 * functions keep the JSON error, the parse functions turn it into a tool error. The elements of
 * `params` stay raw JSON in the record, so a wrong kind of element shows up only when
 * sql_param_value is called on it.
 */
#include "tools/args/program_args.h"

#include <limits>

#include "tools/args/operations.h"
#include "util/json_write.h"

namespace zor_core::tools::args {

namespace {

// Texts the model reads, byte for byte.
constexpr const char* kExecDescription =
    "作業ルート内でコマンドを実行する（cargo test / pnpm build / git "
    "等）。実行にはユーザー承認が要る。\n"
    "\n"
    "**シェルを介さない**ので、パイプ `|`・リダイレクト `>`・`&&`・変数展開は使えない。\n"
    "誤って渡してもエラーにはならず、**単なる引数として解釈されて黙って別の動作になる**ので、\n"
    "必要なら複数回に分けて呼ぶこと。\n"
    "例: "
    "`{\"program\":\"cargo\",\"args\":[\"test\",\"-p\",\"core\"],\"cwd\":\"/home/user/ws/proj\"}`";
// The wrapper advice is the Linux form: pnpm and its kind are shell scripts found on PATH.
constexpr const char* kExecProgram =
    "実行するプログラム（例: \"cargo\" / \"git\" / \"pnpm\" / \"python\"）。\n"
    "ランタイム名か絶対パス（設定のランタイムパスで解決される）。\n"
    "pnpm 等のラッパースクリプトは PATH 解決がユーザーのターミナルと異なることがあり、\n"
    "動かなければ `pnpm` のフルパスを指定する。";
// One array element is one argument of the program: ["issue", "view", "1"] gives three, whereas
// "issue view 1" would arrive as a single one, as no shell splits it.
constexpr const char* kExecArgs =
    "引数の文字列配列。必ずトークン単位で分割すること（例: [\"issue\", \"view\", \"1\"] / "
    "[\"test\", \"-p\", "
    "\"core\"]）。スペース区切りの文字列1つで渡すのは誤り。シェル展開・パイプは不可。";
// Leaving it out selects the session's folder, the one set_cwd moves.
constexpr const char* kExecCwd =
    "作業ディレクトリの**絶対パス**（登録済み作業ルート配下・実在すること）。\n"
    "**省略可**＝省略時はセッションのカレント作業ディレクトリ（CWD）で実行する。";
// A `$KEY` in a value is looked up in the secret store first and in the OS environment second, so
// a stored secret wins over a variable of the same name.
constexpr const char* kExecEnv =
    "追加環境変数（KEY=VALUE）。値に `$KEY` を書くとシークレットストア → OS env "
    "の順で解決される。\n"
    "省略時は空（親プロセスの env を継承するかは実装側による）。";

// The example puts the `%` wildcards inside the parameter, not in the SQL, so `?1` stands for the
// whole LIKE pattern.
constexpr const char* kQuerySqlDescription =
    "SQLite データベースに **SELECT を投げて表で受け取る**（読み取り専用・承認不要）。\n"
    "顧客台帳・在庫・履歴のように**行と列がある**データはこれで引く。文言で探すなら\n"
    "`search_files`（索引不要で pdf/docx も読む）、過去の会話なら `search_sessions`。\n"
    "FTS5（全文検索）と sqlite-vec（ベクター検索）が使える DB として開く。\n"
    "書き込み・テーブル作成は `exec_sql`（承認が要る）。\n"
    "例: `{\"path\":\"/home/user/work/data/business.db\",\"sql\":\"SELECT name, tel FROM clients "
    "WHERE name LIKE ?1\",\"params\":[\"%田中%\"]}`";
// The database must exist here, while exec_sql creates a missing one; the two path texts differ on
// this point.
constexpr const char* kQuerySqlPath =
    "DB ファイルの**絶対パス**（登録済み作業ルート配下・実在すること）。";
constexpr const char* kQuerySqlSql =
    "実行する SQL。**1 文だけ**。読み取り専用で開くので書き込みは失敗する。\n"
    "スキーマが分からないときは `SELECT name, sql FROM sqlite_master` で調べる。";
// Numbering starts at 1: `?1` takes the first array element, `?2` the second.
constexpr const char* kQuerySqlParams =
    "`?1` `?2` … に入れる値（省略可）。**値は必ずここへ渡す**。\n"
    "SQL 文へ直接埋めると、引用符を含む値で壊れる・意図しない文になる。";

// The writing counterpart of query_sql. It needs the user's approval, so the text sends plain
// reads to the other tool.
constexpr const char* kExecSqlDescription =
    "SQLite データベースを**作る・書き換える**（承認が要る）。\n"
    "テーブル作成・INSERT/UPDATE/DELETE・索引作成に使う。ファイルが無ければ新規作成する。\n"
    "**読むだけなら `query_sql`**（承認が要らないぶん速い）。\n"
    "FTS5 の索引（`CREATE VIRTUAL TABLE ... USING fts5`）も作れるので、量が増えた資料を\n"
    "全文検索したいときはここで索引を作る。\n"
    "例: `{\"path\":\"/home/user/work/data/business.db\",\"sql\":\"CREATE TABLE clients(id INTEGER "
    "PRIMARY KEY, name TEXT, tel TEXT)\"}`";
constexpr const char* kExecSqlPath =
    "DB ファイルの**絶対パス**（登録済み作業ルート配下）。無ければ作られる。";
constexpr const char* kExecSqlSql =
    "実行する SQL。**1 文だけ**。複数文をまとめて渡すことはできない。";
constexpr const char* kExecSqlParams = "`?1` `?2` … に入れる値（省略可）。**値は必ずここへ渡す**。";

}  // namespace

// `args` is required even for a program that takes none; the model then sends []. The defaulted
// cwd and env stay out of the schema's "required" list.
const json::Record<ExecArgs>& json_record(const ExecArgs*) {
  static const json::Record<ExecArgs> record{
      "ExecArgs",
      kExecDescription,
      {json::required("program", &ExecArgs::program, kExecProgram),
       json::required("args", &ExecArgs::args, kExecArgs),
       json::defaulted("cwd", &ExecArgs::cwd, kExecCwd),
       json::defaulted("env", &ExecArgs::env, kExecEnv)}};
  return record;
}

const json::Record<QuerySqlArgs>& json_record(const QuerySqlArgs*) {
  static const json::Record<QuerySqlArgs> record{
      "QuerySqlArgs",
      kQuerySqlDescription,
      {json::required("path", &QuerySqlArgs::path, kQuerySqlPath),
       json::required("sql", &QuerySqlArgs::sql, kQuerySqlSql),
       json::defaulted("params", &QuerySqlArgs::params, kQuerySqlParams)}};
  return record;
}

const json::Record<ExecSqlArgs>& json_record(const ExecSqlArgs*) {
  static const json::Record<ExecSqlArgs> record{
      "ExecSqlArgs",
      kExecSqlDescription,
      {json::required("path", &ExecSqlArgs::path, kExecSqlPath),
       json::required("sql", &ExecSqlArgs::sql, kExecSqlSql),
       json::defaulted("params", &ExecSqlArgs::params, kExecSqlParams)}};
  return record;
}

// The description is empty because no schema is generated from this record; the table serves
// reading alone.
const json::Record<CustomToolArgs>& json_record(const CustomToolArgs*) {
  static const json::Record<CustomToolArgs> record{
      "CustomToolArgs", "", {json::defaulted("args", &CustomToolArgs::args)}};
  return record;
}

// Readers for callers that want the JSON error itself, with its position, and not a ToolError.
json::JsonResult<ExecArgs> exec_args_from_json(std::string_view argument_text) {
  return json::from_text<ExecArgs>(argument_text);
}
json::JsonResult<QuerySqlArgs> query_sql_args_from_json(std::string_view argument_text) {
  return json::from_text<QuerySqlArgs>(argument_text);
}
json::JsonResult<ExecSqlArgs> exec_sql_args_from_json(std::string_view argument_text) {
  return json::from_text<ExecSqlArgs>(argument_text);
}
json::JsonResult<CustomToolArgs> custom_tool_args_from_json(std::string_view argument_text) {
  return json::from_text<CustomToolArgs>(argument_text);
}

// Written out because the macro below would also define two schema functions, which a custom tool
// takes from its ToolDef instead.
ToolResult<CustomToolArgs> parse_custom_tool_args(std::string_view argument_text) {
  return parse_tool_args<CustomToolArgs>(argument_text);
}

ZOR_ARGS_RECORD_OPERATIONS(ExecArgs, exec_args)
ZOR_ARGS_RECORD_OPERATIONS(QuerySqlArgs, query_sql_args)
ZOR_ARGS_RECORD_OPERATIONS(ExecSqlArgs, exec_sql_args)

Result<SqlParamValue, std::string> sql_param_value(const AnyValue& element) {
  // The switch goes by the stored kind, not by the value: 1 binds as an integer and 1.0 as a real.
  switch (element.type()) {
    case nlohmann::json::value_t::null:
      return SqlParamValue(nullptr);
    case nlohmann::json::value_t::boolean:
      // SqlParamValue has no boolean alternative, so true becomes the integer 1 and false 0.
      return SqlParamValue(std::int64_t{element.get<bool>() ? 1 : 0});
    case nlohmann::json::value_t::number_integer:
      return SqlParamValue(element.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto value = element.get<std::uint64_t>();
      // 9223372036854775807 is the largest value that still fits the signed type.
      // 9223372036854775808 goes to a double, and larger ones may lose digits there:
      // 18446744073709551615 becomes 18446744073709551616.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return SqlParamValue(static_cast<double>(value));
      }
      return SqlParamValue(static_cast<std::int64_t>(value));
    }
    case nlohmann::json::value_t::number_float:
      return SqlParamValue(element.get<double>());
    case nlohmann::json::value_t::string:
      // The wrapping matters: a bare std::string returned from this function is the failure, as in
      // the last statement, so a text value has to be made a SqlParamValue first.
      return SqlParamValue(element.get<std::string>());
    default:
      break;
  }
  // Reached by arrays and objects; the offending element is appended so the model can see which
  // one to change.
  return std::string(kSqlParamKindError) + json::write_compact(element);
}

}  // namespace zor_core::tools::args
