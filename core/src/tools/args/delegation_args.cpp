/*
 * Binds the JSON keys of the spawn_subagent, use_skill and schedule_task arguments to C++ fields
 * and pairs them with the Japanese descriptions the model reads. Each json_record overload owns
 * one table, built on its first call and shared unchanged after that. The entries settle which
 * keys may be left out; what a text such as a cron expression means is not examined here. The
 * macros at the end tie the record types to the function names that the header declares.
 */
#include "tools/args/delegation_args.h"

#include "tools/args/operations.h"

namespace zor_core::tools::args {

namespace {

// Texts the model reads, byte for byte.
constexpr const char* kSpawnSubagentDescription =
    "サブエージェント（走り切り）にタスクを委任し、その結論を受け取る。\n"
    "\n"
    "大きめの調べ物や下位タスクに使う。**親は 1 ターンしか消費せず、子は独自のターン上限を\n"
    "持って動く**ので、ループ的な調査を自分で回すより有利。\n"
    "子は親の会話履歴を見られないので、task は自己完結した指示文にすること。\n"
    "例: `{\"task\":\"/home/user/src/app/server 配下の未完了の TODO コメントを洗い出し、"
    "ファイル名と行番号つきの一覧で返して\"}`";
constexpr const char* kSpawnSubagentTask =
    "子エージェントに任せるタスク（親の履歴に依存しない、自己完結した指示文）。";
// The default of true named here comes from the member initialiser in SpawnSubagentArgs, since the
// table entry passes no value. Change the two together.
constexpr const char* kSpawnSubagentInheritAgentsMd =
    "親に注入されたグローバル／プロジェクト AGENTS.md を子にも渡す。既定 true。\n"
    "false はAGENTS.md注入だけを止め、ツール権限・承認・deny hook・workspaceには影響しない。";
// The text separates leaving the list out (the policy is inherited) from an empty list (no tools).
// This works because the field is an optional vector: absent and [] stay distinct.
constexpr const char* kSpawnSubagentTools =
    "子に渡すツールと承認要否。省略時は worker policy をそのまま継承する。\n"
    "指定時は一覧にあるツールだけを渡し、空配列ならツール無し。\n"
    "**worker policy の中に実在する名前だけ**を指定すること（存在しない名前や policy 外の\n"
    "ツールを要求すると委任ごと失敗する）。必要最小限を選ぶ。\n"
    "`skip_approval=true` はその子で個別承認を省略する。セッション設定より承認を緩める指定は\n"
    "spawn 時に一度だけユーザー確認され、許可後はその子が個別承認なしで使える。\n"
    "deny hook・作業ルート・保護ファイル規則は、ここでの指定では緩められない。\n"
    "例: `[{\"name\":\"read_file\",\"skip_approval\":true},{\"name\":\"exec\",\"skip_approval\":"
    "true}]`";

constexpr const char* kSpawnSubagentToolDescription = "サブエージェントへ渡す 1 ツールの実効設定。";
constexpr const char* kSpawnSubagentToolName = "worker policy 内のツール名。";
constexpr const char* kSpawnSubagentToolSkipApproval =
    "true の場合、この子ではツールごとの承認を省略する。";

constexpr const char* kUseSkillDescription =
    "プロジェクトローカルスキルの手順書を読み込み、コンテキストへ注入する（承認不要）。\n"
    "`name` はシステムプロンプトの「利用可能なスキル」に載っている名前だけ。\n"
    "読み込んだ手順書は会話の履歴に残るので、**同じスキルを二度読む必要はない**。\n"
    "アプリの使い方を調べたいなら `help`（こちらはスキルではなくヘルプ本文を引く）。\n"
    "例: `{\"name\":\"deploy\"}`";
constexpr const char* kUseSkillName = "スキル名（SKILL.md frontmatter の name）。";

// "Both empty is an error" is a promise about the tool. The table below marks cron and run_at as
// defaulted, so a call that gives neither still yields a record.
constexpr const char* kScheduleTaskDescription =
    "時刻が来たら自動で実行するタスクを登録する（#56）。アプリが起動している間だけ動く。\n"
    "発火すると**専用のセッションが 1 "
    "本できて**そこでプロンプトが実行される（この会話は汚さない）。\n"
    "いまのセッションのモデルとツール設定がタスクへ引き継がれる。\n"
    "繰り返すなら `cron`、1 回だけなら `run_at` を指定する（両方空はエラー）。\n"
    "登録済みの予定は左ペインの Tasks で確認・停止できる。\n"
    "例: 毎朝 9 時 "
    "`{\"title\":\"朝の確認\",\"prompt\":\"昨日の issue をまとめて\",\"cron\":\"0 0 9 * * *\"}`";
constexpr const char* kScheduleTaskTitle = "一覧に出す短い名前。";
constexpr const char* kScheduleTaskPrompt =
    "時刻が来たときに実行するプロンプト。単体で意味が通る文にする\n"
    "（発火時は別セッションなので、この会話の文脈は引き継がれない）。";
// Six fields, seconds first: `0 0 9 * * *` is second 0, minute 0, hour 9, and `0 30 * * * *` is
// minute 30 of every hour. The usual five-field `0 9 * * *` is one field short.
constexpr const char* kScheduleTaskCron =
    "繰り返しの cron 式。**秒から始まる 6 フィールド**（`秒 分 時 日 月 曜日`）で、\n"
    "標準の 5 フィールドではない。毎朝 9 時 = `0 0 9 * * *`、毎時 30 分 = `0 30 * * * *`、\n"
    "毎週月曜 9 時 = `0 0 9 * * MON`。1 回だけなら空にする。";
// The field stays a string, so the offset reaches the tool as written. The example, 09:00 at
// +09:00, is midnight UTC.
constexpr const char* kScheduleTaskRunAt =
    "1 回だけ実行する時刻（RFC3339。例 `2026-08-01T09:00:00+09:00`）。\n"
    "相対的な言い方（「明日の朝」）はここで絶対時刻に直してから渡すこと。";

}  // namespace

// Both keys are required although the struct gives skip_approval a default of false, so an entry
// has to state its approval choice.
const json::Record<SpawnSubagentTool>& json_record(const SpawnSubagentTool*) {
  // A function-local static is initialised once, even with concurrent first calls, and the
  // returned reference stays valid after the call. It also avoids any dependence on the
  // initialisation order of globals in other source files.
  static const json::Record<SpawnSubagentTool> record{
      "SpawnSubagentTool",
      kSpawnSubagentToolDescription,
      {json::required("name", &SpawnSubagentTool::name, kSpawnSubagentToolName),
       json::required("skip_approval", &SpawnSubagentTool::skip_approval,
                      kSpawnSubagentToolSkipApproval)}};
  return record;
}

// Elements of `tools` are SpawnSubagentTool records, whose keys the overload above defines.
const json::Record<SpawnSubagentArgs>& json_record(const SpawnSubagentArgs*) {
  static const json::Record<SpawnSubagentArgs> record{
      "SpawnSubagentArgs",
      kSpawnSubagentDescription,
      {json::required("task", &SpawnSubagentArgs::task, kSpawnSubagentTask),
       json::defaulted("inherit_agents_md", &SpawnSubagentArgs::inherit_agents_md,
                       kSpawnSubagentInheritAgentsMd),
       json::optional("tools", &SpawnSubagentArgs::tools, kSpawnSubagentTools)}};
  return record;
}

const json::Record<UseSkillArgs>& json_record(const UseSkillArgs*) {
  static const json::Record<UseSkillArgs> record{
      "UseSkillArgs",
      kUseSkillDescription,
      {json::required("name", &UseSkillArgs::name, kUseSkillName)}};
  return record;
}

// Given only title and prompt, cron and run_at stay empty strings. The record therefore cannot
// tell an omitted cron from "cron":"", and both mean no repetition.
const json::Record<ScheduleTaskArgs>& json_record(const ScheduleTaskArgs*) {
  static const json::Record<ScheduleTaskArgs> record{
      "ScheduleTaskArgs",
      kScheduleTaskDescription,
      {json::required("title", &ScheduleTaskArgs::title, kScheduleTaskTitle),
       json::required("prompt", &ScheduleTaskArgs::prompt, kScheduleTaskPrompt),
       json::defaulted("cron", &ScheduleTaskArgs::cron, kScheduleTaskCron),
       json::defaulted("run_at", &ScheduleTaskArgs::run_at, kScheduleTaskRunAt)}};
  return record;
}

// SpawnSubagentTool occurs only inside a list, so it takes the schema macro; the header declares
// no parse or root function for it. The second macro argument is the prefix of the function names
// and has to match the header, or callers fail to link.
ZOR_ARGS_RECORD_SCHEMA(SpawnSubagentTool, spawn_subagent_tool)
ZOR_ARGS_RECORD_OPERATIONS(SpawnSubagentArgs, spawn_subagent_args)
ZOR_ARGS_RECORD_OPERATIONS(UseSkillArgs, use_skill_args)
ZOR_ARGS_RECORD_OPERATIONS(ScheduleTaskArgs, schedule_task_args)

}  // namespace zor_core::tools::args
