/*
 * Merges three sources of tools (the built-in rows, an agent's tool list and its MCP entries) into
 * one list of definitions, and renders that list for chat requests, the system prompt and the
 * settings. build_tool_table decides what is offered and whether a call may skip approval, and the
 * other operations work on its result. A built-in definition keeps only a pointer to its row, so
 * to_tool_spec builds its schema on demand, while custom and MCP definitions carry their own text
 * and parameters. An unset group is what later separates those added tools from the built-in ones.
 */
#include "tools/registry.h"

#include <array>
#include <set>
#include <utility>

#include "util/log.h"
#include "util/text.h"

namespace zor_core::tools {

namespace {

constexpr std::string_view kLogTarget = "zor_core::tools";

// Indexed by the numeric value of ToolGroup, so the order must follow the enum. A group added
// without a title here would still compile and show an empty one.
constexpr std::array<std::string_view, kToolGroupCount> kGroupTitles{
    "今の話題",           "要約と引き継ぎ", "過去を引く", "計画",
    "作業ルート内の作業", "外部情報",       "アプリ自身", "委任とスキル"};

// The first line of the app group's guidance, which asks for the help tool: said only where the
// help tool is offered.
#define ZOR_HELP_GUIDANCE                                                                                                                   \
  "アプリの使い方を聞かれたら必ず help を引いてください。ヒットしなかった場合、結果を想像・創作" \
  "しないこと（ツールを呼ばずに答えるのは禁止）。ツールの使い方や出力の読み方に迷ったときも、" \
  "そのツール名で help を引けます。"
// Kept apart for its length: tool_group_views cuts this many bytes off the app group's guidance,
// which must therefore open with the same macro followed by one newline.
constexpr std::string_view kHelpGuidance = ZOR_HELP_GUIDANCE;
constexpr std::string_view kHelpTool = "help";

// Between two pieces of the handover guidance: an empty line, then 17 spaces of indentation.
#define ZOR_GUIDANCE_BREAK "\n\n                 "

// Also indexed by ToolGroup; an empty entry means no guidance. Neighbouring literals join, so a
// lost comma would merge two groups' texts and shift the later ones without a compile error.
constexpr std::array<std::string_view, kToolGroupCount> kGroupGuidance{
    "カレントissueは「今の会話が何についてか」を表す軽量な入れ物です。既存issueを掘り起こす・"
    "再利用する運用ではなく、話題が変わるたびに新しく起票します。",
    "どちらもセッション全体に対する操作で、1 "
    "回の応答を終えたときに呼ぶものではありません。" ZOR_GUIDANCE_BREAK
    "next_session は要約を作らないため、引き継ぐ前には summarise "
    "が要ります。ただし" ZOR_GUIDANCE_BREAK
    "**summarise "
    "を呼んだからといって引き継ぎが始まるわけではありません**。引き継ぐか" ZOR_GUIDANCE_BREAK
    "どうかはユーザーが決めます。",
    "",
    "ゴールとステップが確定したら、最初のツール実行前に set_plan を呼びます。各ステップ完了ごとに "
    "check_step。",
    "作業ルート配下でのみ動きます（ルート外・保護ファイル .env/.git/鍵 は拒否）。ユーザーに作業"
    "ディレクトリを尋ねる前に、まずここを使ってください。\n"
    "ファイルの文字コードはすべて UTF-8 として扱います。\n"
    "edit_file の前には必ず read_file で現在の内容を確認してください。",
    "web_search が返すのは要約までです。本文が要るときは、返った URL を fetch_url "
    "で開いてください。",
    ZOR_HELP_GUIDANCE
    "\n"
    "設定を変える前は read_settings で現在値を確認してください。",
    "タスクに関連するスキルがあれば、set_plan の前に use_skill で読み込みます。\n"
    "独立した下位タスクは複数の spawn_subagent を同一ターンに出して並列実行し、重複しない責務と"
    "自己完結した task を渡してください。",
};

#undef ZOR_GUIDANCE_BREAK
#undef ZOR_HELP_GUIDANCE

// The result points into `list` and is valid only while that vector is unchanged. With
// permissions_only, entries that have a path are passed over.
const ToolDef* first_named(const std::vector<ToolDef>& list, std::string_view name,
                           bool permissions_only) {
  for (const ToolDef& def : list) {
    if (def.name == name && (!permissions_only || !def.path)) return &def;
  }
  return nullptr;
}

// A built-in tool's approval under an explicit tool list. A permission entry (no path) decides;
// a custom entry that only shares the name can make the tool stricter, never approval-free.
bool listed_skip_approval(const ToolTableEntry& row, const ToolDef& first,
                          const std::vector<ToolDef>& list) {
  // A permission entry wins wherever it stands, even after a custom entry of the same name.
  if (const ToolDef* permission = first_named(list, row.name, true)) {
    return permission->skip_approval;
  }
  // Only custom entries share the name here. A row that needs approval keeps needing it whatever
  // the entry says; a row that does not need it skips approval only if the first entry does too.
  return !row.needs_approval && first.skip_approval;
}

// The empty object and array are made explicitly because a default json value is null, which is
// not a valid "properties" or "required". "args" is never listed as required.
nlohmann::json custom_tool_parameters(bool pass_args) {
  nlohmann::json properties = nlohmann::json::object();
  if (pass_args) {
    properties["args"] = {{"type", "array"},
                          {"items", {{"type", "string"}}},
                          {"description", "追加の引数（省略可）"}};
  }
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", nlohmann::json::array()}};
}

// Dereferences def.path, so the caller must have checked that it is set.
ToolDefinition custom_definition(const ToolDef& def) {
  ToolDefinition out;
  out.name = def.name;
  out.description = text::is_blank(def.description) ? def.name : def.description;
  out.parameters = custom_tool_parameters(def.pass_args);
  out.kind = CustomKind{*def.path, def.args, def.env, def.cwd, def.pass_args};
  out.skip_approval = def.skip_approval;
  return out;
}

}  // namespace

ToolCapabilities ToolCapabilities::all_on() {
  // Filled by position: a switch added to the struct without another true here would stay off, and
  // the rows it gates would drop out of builtin_tool_catalogue.
  return ToolCapabilities{true, true, true, true, true, true, true,
                          true, true, true, true, true, true, true};
}

bool gate_passes(ToolGate gate, const ToolCapabilities& c) {
  switch (gate) {
    case ToolGate::kAlways:
      return true;
    case ToolGate::kSubagents:
      return c.subagents;
    case ToolGate::kWorkRoot:
      return c.work_root;
    case ToolGate::kExec:
      return c.exec && c.work_root;
    case ToolGate::kReadLog:
      return c.read_log;
    case ToolGate::kHelp:
      return c.help;
    case ToolGate::kSettings:
      return c.settings;
    case ToolGate::kLocalSettings:
      return c.local_settings && c.settings;
    case ToolGate::kListModels:
      return c.list_models;
    case ToolGate::kSkills:
      return c.skills;
    case ToolGate::kWebSearch:
      return c.web_search;
    case ToolGate::kFetchUrl:
      return c.fetch_url;
    case ToolGate::kHandover:
      return c.handover;
    case ToolGate::kSchedule:
      return c.schedule;
    case ToolGate::kToolHistory:
      return c.tool_history;
  }
  // Reached only by a value outside the enum; the gate then stays shut.
  return false;
}

std::string_view group_title(ToolGroup group) {
  return kGroupTitles[static_cast<std::size_t>(group)];
}

std::optional<std::string> group_guidance(ToolGroup group) {
  std::string_view text = kGroupGuidance[static_cast<std::size_t>(group)];
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::vector<ToolDefinition> build_tool_table(std::span<const ToolTableEntry> builtins,
                                             const ToolCapabilities& capabilities,
                                             const std::vector<ToolDef>& tool_list,
                                             bool all_builtins,
                                             const std::vector<McpToolEntry>& mcp_tools) {
  // Collected before anything else because MCP tools are appended last yet win over both other
  // kinds.
  std::set<std::string, std::less<>> taken;
  for (const McpToolEntry& entry : mcp_tools) taken.insert(entry.name);

  std::vector<ToolDefinition> out;
  std::set<std::string, std::less<>> offered;
  for (const ToolTableEntry& row : builtins) {
    // An entry with a path counts too, so a custom tool named like a built-in one also lists the
    // built-in one. Null under all_builtins, where it is not read.
    const ToolDef* first = all_builtins ? nullptr : first_named(tool_list, row.name, false);
    if (!all_builtins && first == nullptr) continue;
    if (taken.count(row.name) != 0) continue;
    if (!gate_passes(row.gate, capabilities)) continue;
    ToolDefinition def;
    def.name = std::string(row.name);
    // Stores the address of the caller's row, so `row` must stay a reference; a loop copy would
    // dangle.
    def.kind = BuiltInKind{&row};
    def.group = row.group;
    def.skip_approval =
        all_builtins ? !row.needs_approval : listed_skip_approval(row, *first, tool_list);
    // Recorded only after the gate has passed, so a custom tool can still take the name of a
    // built-in tool that is switched off.
    offered.insert(def.name);
    out.push_back(std::move(def));
  }

  for (const ToolDef& entry : tool_list) {
    if (!entry.path) continue;
    if (taken.count(entry.name) != 0) continue;
    // A custom tool with its own cwd is offered even when work_root is off, unlike a built-in tool
    // behind kExec.
    if (!capabilities.exec || !(entry.cwd || capabilities.work_root)) continue;
    // Two functions of one name make providers refuse the request: the first one stays.
    if (offered.count(entry.name) != 0) {
      log::warn(kLogTarget, "custom tool not offered: a tool of the same name is offered already",
                {log::text("name", entry.name), log::text("path", *entry.path)});
      continue;
    }
    offered.insert(entry.name);
    out.push_back(custom_definition(entry));
  }

  for (const McpToolEntry& entry : mcp_tools) out.push_back(make_tool_spec(entry));
  return out;
}

ToolDefinition make_tool_spec(const McpToolEntry& entry) {
  ToolDefinition out;
  out.name = entry.name;
  out.description = entry.description;
  out.parameters = entry.input_schema;
  out.kind = McpKind{entry.route};
  out.skip_approval = entry.skip_approval;
  return out;
}

std::string schema_description(nlohmann::json& schema) {
  if (!schema.is_object()) return {};
  auto found = schema.find("description");
  if (found == schema.end()) return {};
  // Copied out before the erase, which invalidates `found`. A description that is not a string is
  // erased as well and yields empty text.
  std::string description = found->is_string() ? found->get<std::string>() : std::string();
  schema.erase(found);
  return description;
}

llm::ToolSpec to_tool_spec(const ToolDefinition& definition) {
  if (const auto* builtin = std::get_if<BuiltInKind>(&definition.kind)) {
    nlohmann::json schema = builtin->entry->schema();
    std::string description = schema_description(schema);
    return llm::ToolSpec{definition.name, std::move(description), std::move(schema)};
  }
  return llm::ToolSpec{definition.name, definition.description, definition.parameters};
}

std::vector<ToolGroupView> tool_group_views(const std::vector<ToolDefinition>& definitions) {
  std::vector<ToolGroupView> views;
  for (int index = 0; index < kToolGroupCount; ++index) {
    const auto group = static_cast<ToolGroup>(index);
    ToolGroupView view{std::string(group_title(group)), {}, group_guidance(group)};
    bool help = false;
    for (const ToolDefinition& def : definitions) {
      // An unset group equals no group, so custom and MCP tools are skipped here, and a custom
      // tool named help does not keep the help guidance.
      if (def.group != group) continue;
      view.tools.push_back(def.name);
      help = help || def.name == kHelpTool;
    }
    if (group == ToolGroup::kApp && !help && view.guidance) {
      // The extra 1 is the newline after the help text; what remains is the line on read_settings.
      view.guidance = view.guidance->substr(kHelpGuidance.size() + 1);
    }
    // A group without tools is dropped together with its guidance.
    if (!view.tools.empty()) views.push_back(std::move(view));
  }
  ToolGroupView added{std::string(kAddedToolsTitle), {}, std::nullopt};
  for (const ToolDefinition& def : definitions) {
    if (!def.group) added.tools.push_back(def.name);
  }
  if (!added.tools.empty()) views.push_back(std::move(added));
  return views;
}

std::vector<BuiltinToolInfo> builtin_tool_catalogue(std::span<const ToolTableEntry> builtins) {
  std::vector<BuiltinToolInfo> rows;
  for (const ToolDefinition& def :
       build_tool_table(builtins, ToolCapabilities::all_on(), {}, true, {})) {
    rows.push_back(BuiltinToolInfo{def.name, to_tool_spec(def).description, def.skip_approval});
  }
  return rows;
}

}  // namespace zor_core::tools
