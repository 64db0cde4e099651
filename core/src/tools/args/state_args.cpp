/*
 * Holds the texts and field tables of the conversation-state tools, from which their argument
 * texts are read and their schemas generated. A table entry ties a JSON key to a struct member and
 * a description, and json::required, json::optional or json::defaulted fixes whether the key may
 * be left out. The tables are function-local statics, built on the first call and handed out by
 * reference, so the reader and the schema generator see the same object. The macros at the end
 * produce the functions declared per type in the header, and store_search_mode carries a parsed
 * mode on to the store.
 */
#include "tools/args/state_args.h"

#include "tools/args/operations.h"
#include "tools/args/tool_args.h"

namespace zor_core::tools::args {

namespace {

// Texts the model reads, byte for byte.
constexpr const char* kSearchSessionsModeDescription =
    "`SearchSessionsArgs::mode`。検索モード（ストアの `SearchMode` へ名前どおり 1 対 1 で渡す）。\n"
    "引数のスキーマと JSON の読み取りには専用の型が要るが、ストアの `SearchMode` はどちらも持たない"
    "素の値型なので、ツール側に別の列挙を置いている。";

// Adjacent literals are joined with nothing between them, so a line break reaches the model only
// where \n is written. The example's key has to match the one in the SetIssueArgs table: renaming
// title there means changing it here too.
constexpr const char* kSetIssueDescription =
    "会話のカレントissue（今の話題）を設定・切り替える（承認不要）。**呼ぶたびに新規issueを\n"
    "起票して置き換える** — 既存issueを探して再利用する運用ではない。\n"
    "タイトルを直したいだけなら `update_issue`（こちらは新規起票しない）。\n"
    "例: `{\"title\":\"リトライ方針の検討\"}`";
constexpr const char* kSetIssueTitle = "話題を一言で表すタイトル（多くはゴールと近い）。";

// Refers to summarise, search_sessions and read_session_tree by tool name. Renaming one of those
// tools needs an edit here as well, since nothing ties the text to the names.
constexpr const char* kReadIssueDescription =
    "issue の中身（タイトル・状態・要約全文）を読む（承認不要）。`summarise` で保存した要約を\n"
    "読み返すのはこのツール。**末尾の `<agent_status>` に出ているのはタイトルだけ**なので、\n"
    "中身が要るときは必ずこれを使う。\n"
    "過去の発言そのものを探したいなら `search_sessions`、会話の構造なら `read_session_tree`。";
// Promises a meaning for a missing id, which is why the field is declared optional in the table.
constexpr const char* kReadIssueId =
    "読む issue の id。省略すると今の話題（カレントissue）を読む。";

constexpr const char* kUpdateIssueDescription =
    "既存の issue のタイトルを更新する（承認不要）。無ければエラー。\n"
    "今の話題そのものを切り替えたいなら `set_issue`（こちらは新規起票して置き換える）。\n"
    "例: `{\"id\":\"01J...\",\"title\":\"リトライ方針の検討\"}`";
constexpr const char* kUpdateIssueId = "更新対象の issue の id。";
constexpr const char* kUpdateIssueTitle = "新しいタイトル。";

// Says that the tool takes no arguments, which the empty field table of SummariseArgs has to keep
// true.
constexpr const char* kSummariseDescription =
    "**セッションを畳む・引き継ぐための保存操作**（承認不要）。引数は無い。\n"
    "今の話題（カレントissue）のこれまでの経緯を要約し、issue の要約として保存する。\n"
    "要約対象は常に「このセッション × 今の話題」で、**要約は STATUS ペインに出てユーザーが\n"
    "その場で読める**。\n"
    "\n"
    "**1 回の応答を書き終えたときに呼ぶものではない。** 応答の締めくくりは文章で書く。\n"
    "これを呼ぶのは、セッションが長くなって畳みたいとき、引き継ぐ前、または長い議論の\n"
    "現在地をユーザーに示したいときだけ。\n"
    "保存済みの要約を読み返すのは `read_issue`。";

// Tells the model to call summarise first. That order is only stated in words here: the record has
// no field that could carry or check it.
constexpr const char* kNextSessionDescription =
    "保存済みの要約を先頭に置いた新しいセッションを作り、話題を引き継ぐ。引数は無い。\n"
    "**要約はここでは作らない**ので、先に `summarise` を呼ぶこと（未要約なら失敗する）。\n"
    "これは 2 つの意味を兼ねる — **畳む**（セッションが長くなったので軽い状態で続ける）と\n"
    "**分岐する**（元のセッションは残るので同じ地点から別方向へ進む）。\n"
    "\n"
    "**ユーザーの画面が別のセッションへ切り替わる、会話全体に対する操作**。\n"
    "使うのは、ユーザーが引き継ぎ・分岐を求めたときか、コンテキストが埋まって続行できない\n"
    "ときだけ。迷ったら聞く。呼んだら続きの作業を始めず、引き継いだ旨だけを伝えて終わる。";

constexpr const char* kReadSessionTreeDescription =
    "会話の**構造**（プロジェクト → セッション → 話題 → 発言。引き継ぎ・分岐の親子つき）を読む\n"
    "（承認不要）。「どういう経緯でここに来たか」「他にどんな話題があるか」に使う。\n"
    "特定の文言を探すだけなら `search_sessions` の方が速い。**発言の全文は返らない**ので、\n"
    "中身が要るなら `search_sessions` か `read_issue` へ。アプリの動作ログ（`read_log`）とは別物。";
// Accepts the id of a session, a topic or an utterance alike, so the field is a plain string and
// the record does not tell the kinds apart.
constexpr const char* kReadSessionTreeNodeId =
    "起点にするノードの id（セッション / 話題 / 発言 のいずれでもよい）。\n"
    "省略すると全体を返す。指定するとそのノードが属するセッションの木\n"
    "（分岐の根まで遡って全ての枝）に絞られる。";

// The literal is split in mid-sentence after "issue " with no \n, so the two halves read as one
// line; the trailing space belongs to the text. The default mode is named here, in the field text
// below and in the struct's initialiser, and the three must agree.
constexpr const char* kSearchSessionsDescription =
    "過去の会話を**文言で**探す。「あの話どこでしたっけ」「前に決めた○○」に使う。\n"
    "会話の流れや分岐を辿りたいなら `read_session_tree`、アプリの動作ログなら `read_log`。\n"
    "既定の `linked` は issue "
    "に紐づいた発言しか見ないので、**紐づいていない発言は静かに漏れる**。\n"
    "取りこぼしたら `mode=semantic` で全文から探し直すこと。\n"
    "例: `{\"query\":\"リトライ\",\"mode\":\"semantic\"}`";
constexpr const char* kSearchSessionsQuery = "検索クエリ（部分一致）。";
// Describes the field, while kSearchSessionsModeDescription describes the enumeration type. The
// three spellings must stay those of the json_enum table, since these are what the model copies
// into its call.
constexpr const char* kSearchSessionsMode =
    "検索モード。`linked`=issue に紐づいた発言だけ（既定・速い）/ "
    "`semantic`=全文検索（漏れにくい）/\n"
    "`exact`=未実装。";
constexpr const char* kSearchSessionsIssueId =
    "特定の話題(issue)に絞る場合その id。省略すると全話題から探す。\n"
    "`linked` は issue リンクを辿るモードなので、絞らないと話題横断で全件返る。";
constexpr const char* kSearchSessionsIncludeArchived =
    "アーカイブされたセッションも探すか（既定 false）。\n"
    "**アーカイブは既定で検索対象外**なので、見つからないときはこれを true にして探し直す。\n"
    "別ファイルへ書き出された古いアーカイブもこのときだけ開く。";

constexpr const char* kReadToolHistoryDescription =
    "**前のターンで自分が何を実行したかを読む**（承認不要）。新しい順に、ツール名・引数の要約・\n"
    "結果の抜粋・成否を並べて返す。\n"
    "\n"
    "ツールの往復はターンをまたぐと文脈から消えるので、「さっきなぜそうしたのか」「何を見て\n"
    "そう判断したのか」を訊かれたら**推測せずこれを呼ぶ**。サブエージェントに任せた分の実行も\n"
    "含まれる（`↳` 付き）。結果の全文が要るときは `read_tool_trace` で id を指定する。\n"
    "\n"
    "会話の流れそのものは `read_session_tree`、アプリの動作ログは `read_log`。";
// The default of 30 and the maximum of 200 are only words to the record: its table sets no range,
// and an omitted limit stays empty for the code that runs the tool.
constexpr const char* kReadToolHistoryLimit =
    "何件まで遡るか（省略時 30・最大 200）。多く指定しても、モデルの窓に収まる分で切られる。";

constexpr const char* kReadToolTraceDescription =
    "**1 回のツール実行の全文**（引数と出力）を読む（承認不要）。\n"
    "\n"
    "`read_tool_history` の一覧は抜粋なので、途中で切れていて判断できないときにこれで開く。\n"
    "`id` は一覧の `[...]` に出ている値をそのまま渡す（憶測で組み立てない）。";
constexpr const char* kReadToolTraceId = "`read_tool_history` が返した実行の id。";

// The example shows steps as a JSON array of strings, matching the vector member. Its order
// counts, because check_step refers to a step by position.
constexpr const char* kSetPlanDescription =
    "ゴールと実行ステップを STATUS ペインに表示する（ゴール確定後・**最初のツール実行前**に\n"
    "呼ぶ。承認不要）。表示するだけで、実行やファイル変更はしない。\n"
    "例: "
    "`{\"goal\":\"リトライを入れる\",\"steps\":[\"方針を決める\",\"実装する\",\"テストを通す\"]}`";
constexpr const char* kSetPlanGoal = "このターンで達成するゴール（1 文）。";
constexpr const char* kSetPlanSteps = "実行ステップの一覧（実行する順番で列挙）。";

// States the numbering from 0 that the example repeats: index 0 ticks off the first step given to
// set_plan.
constexpr const char* kCheckStepDescription =
    "`set_plan` で登録したステップを完了済みにする（承認不要）。`set_plan` を呼んでいないと\n"
    "効果が無い。番号は登録順の **0 始まり**。\n"
    "例: `{\"index\":0}`";
constexpr const char* kCheckStepIndex = "完了したステップの番号（0 始まり）。";

}  // namespace

// Translates by name rather than casting the number, so the two enumerations may order their
// members differently.
store::SearchMode store_search_mode(SearchSessionsMode mode) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a mode is added.
  switch (mode) {
    case SearchSessionsMode::kLinked:
      return store::SearchMode::kLinked;
    case SearchSessionsMode::kExact:
      return store::SearchMode::kExact;
    case SearchSessionsMode::kSemantic:
      return store::SearchMode::kSemantic;
  }
  // Reached only by a value outside the three enumerators, such as a cast integer; it falls back
  // to the linked mode.
  return store::SearchMode::kLinked;
}

// The pointer is unnamed and never read: its type alone selects the overload, so a null pointer
// will do.
const json::Enum<SearchSessionsMode>& json_enum(const SearchSessionsMode*) {
  // The strings are the JSON spellings the model sends. "semantic", for example, stands for
  // SearchSessionsMode::kSemantic, which store_search_mode then maps to the store's value.
  static const json::Enum<SearchSessionsMode> enumeration{
      "SearchSessionsMode",
      kSearchSessionsModeDescription,
      {json::unit("linked", SearchSessionsMode::kLinked),
       json::unit("exact", SearchSessionsMode::kExact),
       json::unit("semantic", SearchSessionsMode::kSemantic)}};
  return enumeration;
}

// As with the other tables, the static is initialised once even when threads race to the first
// call, and its address stays the same for the life of the program. The schema generator relies on
// that, as it identifies a type by the address of its description.
const json::Record<SetIssueArgs>& json_record(const SetIssueArgs*) {
  static const json::Record<SetIssueArgs> record{
      "SetIssueArgs",
      kSetIssueDescription,
      {json::required("title", &SetIssueArgs::title, kSetIssueTitle)}};
  return record;
}

const json::Record<ReadIssueArgs>& json_record(const ReadIssueArgs*) {
  static const json::Record<ReadIssueArgs> record{
      "ReadIssueArgs",
      kReadIssueDescription,
      {json::optional("id", &ReadIssueArgs::id, kReadIssueId)}};
  return record;
}

// Both keys are required, so the tool has no fallback to the current issue as read_issue has.
const json::Record<UpdateIssueArgs>& json_record(const UpdateIssueArgs*) {
  static const json::Record<UpdateIssueArgs> record{
      "UpdateIssueArgs",
      kUpdateIssueDescription,
      {json::required("id", &UpdateIssueArgs::id, kUpdateIssueId),
       json::required("title", &UpdateIssueArgs::title, kUpdateIssueTitle)}};
  return record;
}

const json::Record<SummariseArgs>& json_record(const SummariseArgs*) {
  // The empty field list is deliberate: the record exists to give the schema its name and
  // description.
  static const json::Record<SummariseArgs> record{"SummariseArgs", kSummariseDescription, {}};
  return record;
}

const json::Record<NextSessionArgs>& json_record(const NextSessionArgs*) {
  static const json::Record<NextSessionArgs> record{"NextSessionArgs", kNextSessionDescription, {}};
  return record;
}

const json::Record<ReadSessionTreeArgs>& json_record(const ReadSessionTreeArgs*) {
  static const json::Record<ReadSessionTreeArgs> record{
      "ReadSessionTreeArgs",
      kReadSessionTreeDescription,
      {json::optional("node_id", &ReadSessionTreeArgs::node_id, kReadSessionTreeNodeId)}};
  return record;
}

// Only query is required. The two defaulted entries pass no default value here; the struct's
// initialisers hold linked and false, which are the defaults the texts promise. issue_id is
// optional instead, so that its absence stays visible.
const json::Record<SearchSessionsArgs>& json_record(const SearchSessionsArgs*) {
  static const json::Record<SearchSessionsArgs> record{
      "SearchSessionsArgs",
      kSearchSessionsDescription,
      {json::required("query", &SearchSessionsArgs::query, kSearchSessionsQuery),
       json::defaulted("mode", &SearchSessionsArgs::mode, kSearchSessionsMode),
       json::optional("issue_id", &SearchSessionsArgs::issue_id, kSearchSessionsIssueId),
       json::defaulted("include_archived", &SearchSessionsArgs::include_archived,
                       kSearchSessionsIncludeArchived)}};
  return record;
}

const json::Record<ReadToolHistoryArgs>& json_record(const ReadToolHistoryArgs*) {
  static const json::Record<ReadToolHistoryArgs> record{
      "ReadToolHistoryArgs",
      kReadToolHistoryDescription,
      {json::optional("limit", &ReadToolHistoryArgs::limit, kReadToolHistoryLimit)}};
  return record;
}

const json::Record<ReadToolTraceArgs>& json_record(const ReadToolTraceArgs*) {
  static const json::Record<ReadToolTraceArgs> record{
      "ReadToolTraceArgs",
      kReadToolTraceDescription,
      {json::required("id", &ReadToolTraceArgs::id, kReadToolTraceId)}};
  return record;
}

const json::Record<SetPlanArgs>& json_record(const SetPlanArgs*) {
  static const json::Record<SetPlanArgs> record{
      "SetPlanArgs",
      kSetPlanDescription,
      {json::required("goal", &SetPlanArgs::goal, kSetPlanGoal),
       json::required("steps", &SetPlanArgs::steps, kSetPlanSteps)}};
  return record;
}

// The explicit LenientUnsigned replaces the kind that would follow from the member's type. With it
// {"index":"2"} is read like {"index":2}, while the schema still shows an unsigned integer.
const json::Record<CheckStepArgs>& json_record(const CheckStepArgs*) {
  static const json::Record<CheckStepArgs> record{
      "CheckStepArgs",
      kCheckStepDescription,
      {json::required<LenientUnsigned>("index", &CheckStepArgs::index, kCheckStepIndex)}};
  return record;
}

// The second argument is the stem of the functions in the header: set_issue_args goes with
// parse_set_issue_args, set_issue_args_json_schema and set_issue_args_root_schema. The two records
// without fields use the schema-only macro, in line with the header, which declares no parse
// function for them.
ZOR_ARGS_ENUM_SCHEMA(SearchSessionsMode, search_sessions_mode)
ZOR_ARGS_RECORD_OPERATIONS(SetIssueArgs, set_issue_args)
ZOR_ARGS_RECORD_OPERATIONS(ReadIssueArgs, read_issue_args)
ZOR_ARGS_RECORD_OPERATIONS(UpdateIssueArgs, update_issue_args)
ZOR_ARGS_SCHEMA_ONLY_RECORD(SummariseArgs, summarise_args)
ZOR_ARGS_SCHEMA_ONLY_RECORD(NextSessionArgs, next_session_args)
ZOR_ARGS_RECORD_OPERATIONS(ReadSessionTreeArgs, read_session_tree_args)
ZOR_ARGS_RECORD_OPERATIONS(SearchSessionsArgs, search_sessions_args)
ZOR_ARGS_RECORD_OPERATIONS(ReadToolHistoryArgs, read_tool_history_args)
ZOR_ARGS_RECORD_OPERATIONS(ReadToolTraceArgs, read_tool_trace_args)
ZOR_ARGS_RECORD_OPERATIONS(SetPlanArgs, set_plan_args)
ZOR_ARGS_RECORD_OPERATIONS(CheckStepArgs, check_step_args)

}  // namespace zor_core::tools::args
