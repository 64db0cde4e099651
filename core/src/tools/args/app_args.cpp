/*
 * Ties the JSON arguments of the web, help, log, settings and model-list tools to their structs.
 * Each json_record table pairs a key with a struct member and with the Japanese text that explains
 * it to the model, and json_enum does the same for the fetch modes. The from_json functions turn
 * the argument text of a call into the typed struct or an error. A new argument needs its text,
 * its table entry and its struct member together.
 */
#include "tools/args/app_args.h"

#include "tools/args/operations.h"

namespace zor_core::tools::args {

namespace {

// Texts the model reads, byte for byte.
constexpr const char* kWebSearchDescription =
    "Web を検索して結果一覧（タイトル・URL・要約）を返す(#110)。\n"
    "**返るのは要約まで**。本文が要るときは、返った URL を `fetch_url` で開くこと。\n"
    "手元のファイルを探すなら `search_files`、過去の会話なら `search_sessions`。\n"
    "例: `{\"query\":\"SQLite FTS5 日本語\"}`";
constexpr const char* kWebSearchQuery =
    "検索クエリ。検索エンジンにそのまま渡すので、自然文よりキーワードの方が効く。";
// States a default of 10 and a maximum of 20. The table entry for count passes neither number, so
// this text has to be kept equal to what the tool applies.
constexpr const char* kWebSearchCount = "返す件数（省略すると10。最大20）。";

// Adjacent literals join into one string, so the model sees a line break only where a newline is
// escaped. The backquoted names are tools and arguments the model will call as written, so a
// rename has to reach these texts too.
constexpr const char* kFetchUrlDescription =
    "URL を取得して内容を返す(#110)。同じ URL の 2 回目以降はキャッシュから返るので、\n"
    "`mode` を変えて何度呼んでも安い。検索は `web_search` で、これは**取得専用**。\n"
    "例: `{\"url\":\"https://example.com/docs/guide\",\"mode\":\"outline\"}`";
constexpr const char* kFetchUrlUrl =
    "取得する URL（http/https のみ。ローカル・プライベートネットワーク宛は拒否）。";
// Names the four values that json_enum declares for FetchMode and steers the model from text, the
// default, to raw as the last resort because of its token cost. A new mode has to be added in both
// places.
constexpr const char* kFetchUrlMode =
    "取り出し方。`text`=本文テキスト(既定) / `links`=リンク一覧 / `outline`=見出し構造 /\n"
    "`raw`=生HTML。まず `text` で読み、構造だけ見たいときに `outline`、辿る先を探すときに\n"
    "`links` を使う。`raw` はトークンを大量に消費するので最後の手段。";
constexpr const char* kFetchUrlOffset =
    "読み始める行番号（1 始まり。省略すると 1）。長いページの続きを読むときに使う。";
constexpr const char* kFetchUrlLimit = "返す行数の上限（省略すると400。最大400）。";
// Asks for true only when the page is expected to have changed, since a constant true would make
// the cache pointless and add a network wait to each call.
constexpr const char* kFetchUrlRefresh =
    "キャッシュを使わずに取り直す。既定 false。**ページが更新されたはずのときだけ** true に\n"
    "すること（常に true にするとキャッシュが無意味になり、毎回ネットワーク待ちが入る）。";

// Describes the enum type itself; kFetchUrlMode describes the field that uses it. The four texts
// below belong to the single values.
constexpr const char* kFetchModeDescription =
    "`FetchUrlArgs::mode`。取得した HTML から何を取り出すか。";
constexpr const char* kFetchModeText = "本文テキスト（script/style/ナビ等を除去）。";
constexpr const char* kFetchModeLinks = "ページ内リンクの一覧（相対 URL は絶対化済み）。";
constexpr const char* kFetchModeOutline = "見出し（h1〜h6）の構造。";
constexpr const char* kFetchModeRaw = "生 HTML。";

// Tells the model that a tool's name works as a query, and that it must not invent an answer when
// nothing is found.
constexpr const char* kHelpDescription =
    "アプリ・ツールの使い方について、ヘルプ内容から該当箇所を検索して返す(#35)。\n"
    "自分がツールの使い方や出力の読み方に迷ったときも、**そのツール名で引ける**。\n"
    "ヒットしなかったときに内容を想像・創作しないこと。\n"
    "例: `{\"query\":\"search_files\"}`";
constexpr const char* kHelpQuery =
    "検索したい単語・短いキーワード(文章より単語の方がヒットしやすい。例: \"設定\" \"APIキー\"\n"
    "\"ショートカット\")。1回で見つからなければ、言い換えた別のキーワードでもう一度呼ぶこと。";

// Sets the application's own log apart from conversation history, which other tools search. It
// also gives the reason for a separate tool: the log lies outside the working root.
constexpr const char* kReadLogDescription =
    "**アプリ自身の動作ログ**（tracing 出力）の末尾を読む。keyword 指定時はマッチ行のみ返す。\n"
    "会話ログではない — 過去の発言を探すなら `search_sessions`、会話の構造なら\n"
    "`read_session_tree`。作業ルート外のファイルを読むため `read_file` とは別ルート。\n"
    "例: `{\"keyword\":\"error\",\"limit\":50}`";
constexpr const char* kReadLogKeyword =
    "フィルタ用キーワード（部分一致・大小区別なし）。省略時は全行。";
constexpr const char* kReadLogLimit = "読む行数（省略時 100）。";

// Tells the model to read the merged settings before an edit, because arrays are replaced whole:
// with two entries in mcp_servers, sending an array of one leaves one. The merged result does not
// show which file a value came from.
constexpr const char* kReadSettingsDescription =
    "現在の設定を読み出す（引数無し・承認不要）。グローバルとプロジェクトをマージした**実効値**を\n"
    "返すので、どちらのファイル由来かはここでは分からない。設定を変える前には必ずこれを引く\n"
    "（`edit_settings` はマージ更新だが、`mcp_servers` のような配列は丸ごと置換される）。";

constexpr const char* kEditSettingsDescription =
    "**アプリ全体**の設定（settings.json）を更新する。ツールの追加など**権限を広げる**変更は\n"
    "こちらを使う。プロジェクト限定で狭めたいときは `edit_local_settings`。\n"
    "`settings` は JSON オブジェクトで渡すこと（JSON 文字列へエスケープして渡すのは誤り）。\n"
    "`mcp_servers` は配列ごと置換されるので、既存項目を維持したまま渡すこと。";
// Fields left out keep their current value, so the model sends just what changes. The value is a
// JSON object, not a string holding escaped JSON.
constexpr const char* kEditSettingsSettings =
    "更新する設定値（settings.json と同じ構造の JSON オブジェクト）。\n"
    "指定されたフィールドだけが更新され、指定のないフィールドは現在値が維持される。\n"
    "設定値はバリデーション（プロバイダ・モデルの整合性等）を通った場合のみ保存される。\n"
    "例: `{\"theme\": \"dark\"}`";

// Project settings may only narrow permissions. The target file follows from the tool's name, not
// from a scope argument that a model could misread and so write to the wrong file.
constexpr const char* kEditLocalSettingsDescription =
    "**このプロジェクトだけ**の設定（settings.local.json）を更新する。権限を**狭める**方向のみ\n"
    "有効で、広げる変更は拒否される。アプリ全体に効かせたいときは `edit_settings`。\n"
    "\n"
    "引数の形は `edit_settings` と同一で、**書き込み先はツール名で決まる**。1 つのツールに\n"
    "スコープ引数を持たせるとモデルが誤解釈して別のファイルへ書きうるため、名前で分けている。";
constexpr const char* kEditLocalSettingsSettings =
    "更新する設定値（settings.json と同じ構造の JSON オブジェクト）。\n"
    "指定されたフィールドだけが更新され、指定のないフィールドは現在値が維持される。\n"
    "例: `{\"tools\": []}`";

constexpr const char* kListModelsDescription =
    "利用可能なモデル一覧を返す（引数無し・承認不要）。プロバイダが list_models API を実装して\n"
    "いない場合はエラー。**切り替えはしない** — モデルの変更は `edit_settings` で行う。";

}  // namespace

// Each unit binds the text used in JSON to an enumerator and its description; changing the text
// changes what callers have to send.
const json::Enum<FetchMode>& json_enum(const FetchMode*) {
  static const json::Enum<FetchMode> enumeration{
      "FetchMode",
      kFetchModeDescription,
      {json::unit("text", FetchMode::kText, kFetchModeText),
       json::unit("links", FetchMode::kLinks, kFetchModeLinks),
       json::unit("outline", FetchMode::kOutline, kFetchModeOutline),
       json::unit("raw", FetchMode::kRaw, kFetchModeRaw)}};
  return enumeration;
}

const json::Record<WebSearchArgs>& json_record(const WebSearchArgs*) {
  static const json::Record<WebSearchArgs> record{
      "WebSearchArgs",
      kWebSearchDescription,
      {json::required("query", &WebSearchArgs::query, kWebSearchQuery),
       json::optional("count", &WebSearchArgs::count, kWebSearchCount)}};
  return record;
}

// Only url is required, so an object holding nothing else is enough; mode and refresh are declared
// as defaulted, offset and limit as optional.
const json::Record<FetchUrlArgs>& json_record(const FetchUrlArgs*) {
  static const json::Record<FetchUrlArgs> record{
      "FetchUrlArgs",
      kFetchUrlDescription,
      {json::required("url", &FetchUrlArgs::url, kFetchUrlUrl),
       json::defaulted("mode", &FetchUrlArgs::mode, kFetchUrlMode),
       json::optional("offset", &FetchUrlArgs::offset, kFetchUrlOffset),
       json::optional("limit", &FetchUrlArgs::limit, kFetchUrlLimit),
       json::defaulted("refresh", &FetchUrlArgs::refresh, kFetchUrlRefresh)}};
  return record;
}

const json::Record<HelpArgs>& json_record(const HelpArgs*) {
  static const json::Record<HelpArgs> record{
      "HelpArgs", kHelpDescription, {json::required("query", &HelpArgs::query, kHelpQuery)}};
  return record;
}

const json::Record<ReadLogArgs>& json_record(const ReadLogArgs*) {
  static const json::Record<ReadLogArgs> record{
      "ReadLogArgs",
      kReadLogDescription,
      {json::optional("keyword", &ReadLogArgs::keyword, kReadLogKeyword),
       json::optional("limit", &ReadLogArgs::limit, kReadLogLimit)}};
  return record;
}

// The field list is empty because the tool takes no arguments; the table still carries its name
// and description.
const json::Record<ReadSettingsArgs>& json_record(const ReadSettingsArgs*) {
  static const json::Record<ReadSettingsArgs> record{
      "ReadSettingsArgs", kReadSettingsDescription, {}};
  return record;
}

const json::Record<EditSettingsArgs>& json_record(const EditSettingsArgs*) {
  static const json::Record<EditSettingsArgs> record{
      "EditSettingsArgs",
      kEditSettingsDescription,
      {json::required("settings", &EditSettingsArgs::settings, kEditSettingsSettings)}};
  return record;
}

// Has the same single key as EditSettingsArgs but stays its own type, so that each tool keeps its
// own description.
const json::Record<EditLocalSettingsArgs>& json_record(const EditLocalSettingsArgs*) {
  static const json::Record<EditLocalSettingsArgs> record{
      "EditLocalSettingsArgs",
      kEditLocalSettingsDescription,
      {json::required("settings", &EditLocalSettingsArgs::settings, kEditLocalSettingsSettings)}};
  return record;
}

const json::Record<ListModelsArgs>& json_record(const ListModelsArgs*) {
  static const json::Record<ListModelsArgs> record{"ListModelsArgs", kListModelsDescription, {}};
  return record;
}

// These wrappers give each argument type a plain named function over the from_text template. Bad
// input comes back as an error in the JsonResult.
json::JsonResult<WebSearchArgs> web_search_args_from_json(std::string_view argument_text) {
  return json::from_text<WebSearchArgs>(argument_text);
}
json::JsonResult<FetchUrlArgs> fetch_url_args_from_json(std::string_view argument_text) {
  return json::from_text<FetchUrlArgs>(argument_text);
}
json::JsonResult<HelpArgs> help_args_from_json(std::string_view argument_text) {
  return json::from_text<HelpArgs>(argument_text);
}
json::JsonResult<ReadLogArgs> read_log_args_from_json(std::string_view argument_text) {
  return json::from_text<ReadLogArgs>(argument_text);
}
json::JsonResult<EditSettingsArgs> edit_settings_args_from_json(std::string_view argument_text) {
  return json::from_text<EditSettingsArgs>(argument_text);
}
json::JsonResult<EditLocalSettingsArgs> edit_local_settings_args_from_json(
    std::string_view argument_text) {
  return json::from_text<EditLocalSettingsArgs>(argument_text);
}
json::JsonResult<ListModelsArgs> list_models_args_from_json(std::string_view argument_text) {
  return json::from_text<ListModelsArgs>(argument_text);
}
json::JsonResult<ReadSettingsArgs> read_settings_args_from_json(std::string_view argument_text) {
  return json::from_text<ReadSettingsArgs>(argument_text);
}

// The second macro argument is the prefix used in the function names above, as web_search_args is
// in web_search_args_from_json. The two types without fields take the schema-only macro, the other
// records the full one.
ZOR_ARGS_ENUM_SCHEMA(FetchMode, fetch_mode)
ZOR_ARGS_RECORD_OPERATIONS(WebSearchArgs, web_search_args)
ZOR_ARGS_RECORD_OPERATIONS(FetchUrlArgs, fetch_url_args)
ZOR_ARGS_RECORD_OPERATIONS(HelpArgs, help_args)
ZOR_ARGS_RECORD_OPERATIONS(ReadLogArgs, read_log_args)
ZOR_ARGS_SCHEMA_ONLY_RECORD(ReadSettingsArgs, read_settings_args)
ZOR_ARGS_RECORD_OPERATIONS(EditSettingsArgs, edit_settings_args)
ZOR_ARGS_RECORD_OPERATIONS(EditLocalSettingsArgs, edit_local_settings_args)
ZOR_ARGS_SCHEMA_ONLY_RECORD(ListModelsArgs, list_models_args)

}  // namespace zor_core::tools::args
