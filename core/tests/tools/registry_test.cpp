/*
 * Checks how the table of built-in tools, a set of capability switches, a tool list and the tools
 * of MCP servers become one list of definitions. Most tests build that list with build_tool_table
 * from small inputs and look at names, order, approval flags and kinds. The list then goes two
 * ways, both covered here: into titled groups with guidance texts, and into the specs for the llm
 * code. Some tests also capture the log, where a custom tool that was left out is reported.
 */
#include "tools/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/tool_table.h"
#include "support/log_capture.h"
#include "util/json_write.h"

namespace zor_core::tools {
namespace registry_test {

using nlohmann::json;
using Names = std::vector<std::string>;

// Keeps the order of the definitions, so comparing two Names checks order and count as well as
// content.
Names names(const std::vector<ToolDefinition>& defs) {
  Names out;
  for (const ToolDefinition& def : defs) out.push_back(def.name);
  return out;
}

// The pointer leads into the given vector and is good only while that vector lives. nullptr stands
// for a tool that is not offered.
const ToolDefinition* find(const std::vector<ToolDefinition>& defs, std::string_view name) {
  for (const ToolDefinition& def : defs) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

// An entry without a path defines no program; it only lists a built-in tool by name and sets its
// approval.
ToolDef permission(std::string name, bool skip_approval) {
  ToolDef def;
  def.name = std::move(name);
  def.skip_approval = skip_approval;
  return def;
}

// The path is what turns the same entry type into a tool of its own.
ToolDef custom(std::string name, std::string path, bool skip_approval = false) {
  ToolDef def = permission(std::move(name), skip_approval);
  def.path = std::move(path);
  return def;
}

// The route joins server and tool name with a NUL. It is added as a single char because a literal
// with the NUL inside would be cut off there when turned into a std::string.
McpToolEntry mcp(std::string name) {
  return McpToolEntry{std::string("srv") + '\0' + name, name, "mcp " + name,
                      json{{"type", "object"}}, false};
}

// With both switches on, the exec tool is offered, and custom tools may run without a folder of
// their own.
ToolCapabilities work_root_and_exec() {
  ToolCapabilities caps;
  caps.work_root = true;
  caps.exec = true;
  return caps;
}

TEST(ToolCatalogue, ListsEveryBuiltInToolWithItsDefaultApproval) {
  const std::vector<BuiltinToolInfo> rows = agent::builtin_tool_catalogue();
  ASSERT_EQ(rows.size(), agent::builtin_tool_table().size());
  Names needs_approval;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, agent::builtin_tool_table()[i].name);
    EXPECT_FALSE(rows[i].description.empty()) << rows[i].name;
    if (!rows[i].default_skip_approval) needs_approval.push_back(rows[i].name);
  }
  // This is the complete list of tools that ask by default, in table order, so a new tool that
  // asks or a changed default fails here.
  EXPECT_EQ(needs_approval,
            (Names{"exec_sql", "docx_create", "docx_edit", "write_file", "edit_file", "create_dir",
                   "move_path", "delete_path", "exec", "edit_settings", "edit_local_settings"}));
  // The index is fixed, counted from zero: a tool added to the table before list_dir shifts it and
  // has to be followed here.
  EXPECT_EQ(rows[16].name, "list_dir");
  EXPECT_EQ(
      rows[16].description,
      "作業ルート内のフォルダの中身（ファイル/サブフォルダ名）を一覧する。ルート外は拒否される。\n"
      "**名前しか返らない** — 中身が要るなら `read_file`、中身から探すなら `search_files`。\n"
      "max_depth を指定すると再帰してディレクトリ構造を把握できる（tree 相当）。\n"
      "`.gitignore` の対象・`node_modules`・`target` 等は除かれる。");
}

TEST(ToolGroups, TitlesAndGuidanceTexts) {
  // The numbers are sizes in bytes, not characters; in UTF-8 a kana or kanji takes three. The rows
  // follow the numeric order of ToolGroup, since the loop uses the group's value as the index.
  const std::vector<std::pair<std::string_view, std::size_t>> want{
      {"今の話題", 217},   {"要約と引き継ぎ", 445},     {"過去を引く", 0},
      {"計画", 147},       {"作業ルート内の作業", 369}, {"外部情報", 129},
      {"アプリ自身", 397}, {"委任とスキル", 280}};
  for (int i = 0; i < kToolGroupCount; ++i) {
    const auto group = static_cast<ToolGroup>(i);
    EXPECT_EQ(group_title(group), want[i].first);
    const std::optional<std::string> guidance = group_guidance(group);
    EXPECT_EQ(guidance ? guidance->size() : 0u, want[i].second) << i;
    if (guidance) {
      EXPECT_NE(guidance->back(), '\n') << i;
    }
  }
  // The loop counts a missing text and an empty one both as 0; this line tells them apart.
  EXPECT_EQ(group_guidance(ToolGroup::kLookBack), std::nullopt);
  const std::string handover = *group_guidance(ToolGroup::kHandover);
  // The run of spaces after the blank line is part of the text and must come through unchanged.
  EXPECT_NE(handover.find("ません。\n\n                 next_session"), std::string::npos);
}

TEST(ToolGroups, EverySwitchOnListsAllEightGroupsInOrder) {
  const auto views = tool_group_views(
      build_tool_table(agent::builtin_tool_table(), ToolCapabilities::all_on(), {}, true, {}));
  // Stops here on a wrong count, because the loop below indexes views and want side by side.
  ASSERT_EQ(views.size(), 8u);
  const std::vector<Names> want{
      {"set_issue", "read_issue", "update_issue"},
      {"summarise", "next_session"},
      {"read_session_tree", "search_sessions", "read_tool_history", "read_tool_trace"},
      {"set_plan", "check_step"},
      {"read_file", "search_files", "query_sql", "exec_sql", "list_dir", "docx_create", "docx_find",
       "docx_edit", "write_file", "edit_file", "create_dir", "move_path", "delete_path",
       "reveal_path", "set_cwd", "exec"},
      {"web_search", "fetch_url"},
      {"schedule_task", "help", "read_log", "read_settings", "edit_settings", "edit_local_settings",
       "list_models"},
      {"spawn_subagent", "use_skill"}};
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i].title, group_title(static_cast<ToolGroup>(i)));
    EXPECT_EQ(views[i].tools, want[i]) << views[i].title;
    EXPECT_EQ(views[i].guidance, group_guidance(static_cast<ToolGroup>(i)));
  }
}

// These seven tools hang on no switch. A group left without tools gets no view, so three of the
// eight groups remain.
TEST(ToolGroups, EverySwitchOffLeavesTheSevenUngatedTools) {
  const auto defs = build_tool_table(agent::builtin_tool_table(), ToolCapabilities{}, {}, true, {});
  EXPECT_EQ(names(defs), (Names{"set_issue", "read_issue", "update_issue", "read_session_tree",
                                "search_sessions", "set_plan", "check_step"}));
  const auto views = tool_group_views(defs);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0].title, "今の話題");
  EXPECT_EQ(views[1].title, "過去を引く");
  EXPECT_EQ(views[1].tools, (Names{"read_session_tree", "search_sessions"}));
  EXPECT_EQ(views[1].guidance, std::nullopt);
  EXPECT_EQ(views[2].title, "計画");
}

// The app group asks for help only where the help tool is offered (a program without its index,
// a tool list or a sub-agent without it).
TEST(ToolGroups, TheAppGroupAsksForHelpOnlyWhenTheHelpToolIsOffered) {
  const std::string full = *group_guidance(ToolGroup::kApp);
  // Written out in full, so the test also fixes which sentence stays when the part about help is
  // gone.
  const std::string without_help = "設定を変える前は read_settings で現在値を確認してください。";
  ToolCapabilities no_help = ToolCapabilities::all_on();
  no_help.help = false;
  // Help can be missing because its switch is off or because the tool list leaves it out, and both
  // must give the shorter text. In the last row only listed tools are offered; read_settings and
  // list_models are there to keep the app group from vanishing.
  const struct {
    const char* name;
    ToolCapabilities caps;
    std::vector<ToolDef> list;
    bool all_builtins;
    std::string guidance;
  } cases[] = {
      {"every tool", ToolCapabilities::all_on(), {}, true, full},
      {"no help index", no_help, {}, true, without_help},
      {"help left out of the tool list",
       ToolCapabilities::all_on(),
       {permission("read_settings", true), permission("list_models", true)},
       false,
       without_help},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto views = tool_group_views(
        build_tool_table(agent::builtin_tool_table(), c.caps, c.list, c.all_builtins, {}));
    const auto app = std::find_if(views.begin(), views.end(),
                                  [](const ToolGroupView& v) { return v.title == "アプリ自身"; });
    // Without this stop, a missing group would make the next line read through the end iterator.
    ASSERT_NE(app, views.end());
    EXPECT_EQ(app->guidance, c.guidance);
  }
}

TEST(ToolGroups, ViewsKeepGroupOrderWhateverTheDefinitionOrder) {
  auto defs =
      build_tool_table(agent::builtin_tool_table(), work_root_and_exec(), {}, true, {mcp("m")});
  // After the reversal the MCP tool stands first and the groups run backwards. The views must
  // still follow the order of ToolGroup, with the added tools last. Inside a group the order of
  // the definitions is kept, so update_issue now leads.
  std::reverse(defs.begin(), defs.end());
  const auto views = tool_group_views(defs);
  Names titles;
  for (const ToolGroupView& view : views) titles.push_back(view.title);
  EXPECT_EQ(titles, (Names{"今の話題", "過去を引く", "計画", "作業ルート内の作業",
                           std::string(kAddedToolsTitle)}));
  EXPECT_EQ(views[0].tools, (Names{"update_issue", "read_issue", "set_issue"}));
  EXPECT_EQ(views.back().guidance, std::nullopt);
}

struct GateCase {
  const char* name;
  ToolCapabilities caps;
  const char* tool;
  bool offered;
};

// GoogleTest finds this function by argument-dependent lookup and prints the row's name with a
// failure, instead of the bytes of the struct.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class ToolGates : public testing::TestWithParam<GateCase> {};

TEST_P(ToolGates, DecideWhetherATableRowIsOffered) {
  const GateCase& c = GetParam();
  // An empty tool list with the flag set to true offers each built-in that the switches allow, so
  // the result rests on caps alone. The table is a temporary, and the pointer into it is compared
  // before the expression ends.
  EXPECT_EQ(
      find(build_tool_table(agent::builtin_tool_table(), c.caps, {}, true, {}), c.tool) != nullptr,
      c.offered);
}

// Pointers to members let a table row name the switches it turns on; all others keep their
// defaults. The second may be left out.
ToolCapabilities caps_with(bool ToolCapabilities::*a, bool ToolCapabilities::*b = nullptr) {
  ToolCapabilities caps;
  caps.*a = true;
  if (b != nullptr) caps.*b = true;
  return caps;
}

// Two tools need a pair of switches: exec needs exec and work_root, edit_local_settings needs
// settings and local_settings. The rows with one switch of a pair show that it is not enough. The
// lambda makes the row name part of the test name, where GoogleTest takes only letters, digits and
// underscores, so the names have no spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolGates,
    testing::Values(
        GateCase{"ExecAlone", caps_with(&ToolCapabilities::exec), "exec", false},
        GateCase{"ExecWithWorkRoot",
                 caps_with(&ToolCapabilities::exec, &ToolCapabilities::work_root), "exec", true},
        GateCase{"WorkRootAloneHasNoExec", caps_with(&ToolCapabilities::work_root), "exec", false},
        GateCase{"LocalSettingsAlone", caps_with(&ToolCapabilities::local_settings),
                 "edit_local_settings", false},
        GateCase{"SettingsAlone", caps_with(&ToolCapabilities::settings), "edit_local_settings",
                 false},
        GateCase{"SettingsAndLocalSettings",
                 caps_with(&ToolCapabilities::settings, &ToolCapabilities::local_settings),
                 "edit_local_settings", true},
        GateCase{"ReadLog", caps_with(&ToolCapabilities::read_log), "read_log", true},
        GateCase{"Help", caps_with(&ToolCapabilities::help), "help", true},
        GateCase{"Subagents", caps_with(&ToolCapabilities::subagents), "spawn_subagent", true},
        GateCase{"Skills", caps_with(&ToolCapabilities::skills), "use_skill", true},
        GateCase{"Schedule", caps_with(&ToolCapabilities::schedule), "schedule_task", true},
        GateCase{"ToolHistory", caps_with(&ToolCapabilities::tool_history), "read_tool_trace",
                 true},
        GateCase{"Handover", caps_with(&ToolCapabilities::handover), "next_session", true},
        GateCase{"ListModels", caps_with(&ToolCapabilities::list_models), "list_models", true},
        GateCase{"FetchUrlIsNotWebSearch", caps_with(&ToolCapabilities::fetch_url), "web_search",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionToolSet, WorkedExample) {
  ToolDef c = custom("c", "/usr/bin/c");
  c.pass_args = true;
  // With the built-ins not offered wholesale, read_file is there because the list names it, c
  // because it has a path, and m because MCP tools need no entry in the list.
  const auto defs = build_tool_table(agent::builtin_tool_table(), work_root_and_exec(),
                                     {permission("read_file", true), c}, false, {mcp("m")});
  ASSERT_EQ(names(defs), (Names{"read_file", "c", "m"}));
  EXPECT_TRUE(defs[0].is_builtin());
  EXPECT_EQ(defs[0].group, ToolGroup::kWorkRoot);
  EXPECT_TRUE(defs[0].skip_approval);
  // No description was given for c, so its name takes that place.
  EXPECT_EQ(defs[1].description, "c");
  EXPECT_EQ(defs[1].group, std::nullopt);
  EXPECT_TRUE(defs[1].parameters["properties"].contains("args"));
  EXPECT_TRUE(std::holds_alternative<McpKind>(defs[2].kind));
  EXPECT_EQ(defs[2].group, std::nullopt);

  const auto views = tool_group_views(defs);
  // c and m belong to no group and share the one view for added tools, so three tools make two
  // views.
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(
      views[0],
      (ToolGroupView{"作業ルート内の作業", {"read_file"}, group_guidance(ToolGroup::kWorkRoot)}));
  EXPECT_EQ(views[1], (ToolGroupView{std::string(kAddedToolsTitle), {"c", "m"}, std::nullopt}));
}

TEST(SessionToolSet, CustomToolSchemasSerialiseExactly) {
  ToolDef with_args = custom("a", "/bin/a");
  with_args.pass_args = true;
  const auto defs = build_tool_table(agent::builtin_tool_table(), work_root_and_exec(),
                                     {with_args, custom("b", "/bin/b")}, false, {});
  ASSERT_EQ(names(defs), (Names{"a", "b"}));
  // nlohmann::json keeps the keys of an object sorted, which makes the exact text stable:
  // properties, required, type.
  EXPECT_EQ(
      zor_core::json::write_compact(defs[0].parameters),
      R"({"properties":{"args":{"description":"追加の引数（省略可）","items":{"type":"string"},)"
      R"("type":"array"}},"required":[],"type":"object"})");
  // Without pass_args the tool takes no arguments, but its schema is still a full object with
  // empty properties.
  EXPECT_EQ(zor_core::json::write_compact(defs[1].parameters),
            R"({"properties":{},"required":[],"type":"object"})");
}

TEST(SessionToolSet, ToolListFilterAndApproval) {
  const ToolCapabilities caps = work_root_and_exec();
  // An empty list without the built-ins leaves none of them, while the MCP tool passes, as the
  // list does not filter those.
  EXPECT_EQ(names(build_tool_table(agent::builtin_tool_table(), caps, {}, false, {mcp("m")})),
            (Names{"m"}));

  // no_such_tool is neither a built-in nor has it a path, so it yields no definition.
  const auto listed =
      build_tool_table(agent::builtin_tool_table(), caps,
                       {permission("read_file", true), permission("write_file", true),
                        permission("write_file", false), permission("no_such_tool", true)},
                       false, {});
  EXPECT_EQ(names(listed), (Names{"read_file", "write_file"}));
  EXPECT_TRUE(listed[1].skip_approval);  // the first entry of a name counts

  // Without entries in the list the defaults of the table decide: writing asks, reading does not.
  const auto defaults = build_tool_table(agent::builtin_tool_table(), caps, {}, true, {});
  EXPECT_FALSE(find(defaults, "write_file")->skip_approval);
  EXPECT_TRUE(find(defaults, "read_file")->skip_approval);
}

TEST(SessionToolSet, McpToolsReplaceToolsOfTheirNameAndComeLast) {
  const auto defs =
      build_tool_table(agent::builtin_tool_table(), work_root_and_exec(),
                       {custom("tool_x", "/bin/x")}, true, {mcp("read_file"), mcp("tool_x")});
  const Names all = names(defs);
  // One hit shows that the built-in was replaced and not joined by a second tool of its name. The
  // next line shows that the replacements stand at the end, in the order given, and not in the old
  // places.
  EXPECT_EQ(std::count(all.begin(), all.end(), "read_file"), 1);
  EXPECT_EQ(Names(all.end() - 2, all.end()), (Names{"read_file", "tool_x"}));
  EXPECT_TRUE(std::holds_alternative<McpKind>(find(defs, "read_file")->kind));
  EXPECT_TRUE(std::holds_alternative<McpKind>(find(defs, "tool_x")->kind));
}

TEST(SessionToolSet, CustomToolsNeedExecAndAWorkingFolder) {
  // A custom program needs a folder to start in, either its own cwd or the work root. With exec
  // alone, n has neither and drops out, while w stays.
  ToolDef with_cwd = custom("w", "/bin/w");
  with_cwd.cwd = "/tmp";
  ToolDef blank = custom("blank", "/bin/blank");
  // U+3000 is the ideographic space, so a description counts as blank beyond ASCII white space
  // too, and the name is used in its place.
  blank.description = " \t\u3000";
  ToolCapabilities exec_only;
  exec_only.exec = true;
  EXPECT_EQ(names(build_tool_table(agent::builtin_tool_table(), exec_only,
                                   {custom("n", "/bin/n"), with_cwd}, false, {})),
            (Names{"w"}));
  // A folder of its own does not help while exec is off.
  EXPECT_TRUE(
      build_tool_table(agent::builtin_tool_table(), ToolCapabilities{}, {with_cwd}, false, {})
          .empty());
  const auto defs =
      build_tool_table(agent::builtin_tool_table(), work_root_and_exec(), {blank}, false, {});
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].description, "blank");
  const auto& kind = std::get<CustomKind>(defs[0].kind);
  EXPECT_EQ(kind.path, "/bin/blank");
}

TEST(SessionToolSet, CustomToolNamedLikeAnOfferedBuiltinIsLeftOutWithAWarning) {
  zor_test::LogCapture logs;
  const auto defs = build_tool_table(agent::builtin_tool_table(), work_root_and_exec(),
                                     {custom("write_file", "/bin/w", true)}, false, {});
  // The custom entry still counts as naming the tool: the built-in is offered, although the flag
  // for all built-ins is false.
  ASSERT_EQ(names(defs), (Names{"write_file"}));
  EXPECT_TRUE(defs[0].is_builtin());
  // The custom entry's flag was meant for its program: the built-in keeps asking.
  EXPECT_FALSE(defs[0].skip_approval);
  // Stops on a wrong count, because the next line takes the last captured event and needs one to
  // be there.
  ASSERT_EQ(logs.count(log::Level::kWarn, "custom tool not offered"), 1u);
  const log::Event event = logs.events().back();
  EXPECT_EQ(event.fields.at(0).value, "write_file");
  EXPECT_EQ(event.fields.at(1).value, "/bin/w");

  // A permission entry is what makes a built-in approval-free; a custom entry can only tighten.
  const auto permitted = build_tool_table(
      agent::builtin_tool_table(), work_root_and_exec(),
      {custom("write_file", "/bin/w", false), permission("write_file", true)}, false, {});
  // The custom entry with false comes first in that list, yet the permission entry decides. Being
  // first counts only among permission entries.
  EXPECT_TRUE(find(permitted, "write_file")->skip_approval);
  // read_file needs no approval by default, so the false of the custom entry is what makes it ask
  // here.
  EXPECT_FALSE(find(build_tool_table(agent::builtin_tool_table(), work_root_and_exec(),
                                     {custom("read_file", "/bin/r", false)}, false, {}),
                    "read_file")
                   ->skip_approval);
}

TEST(SessionToolSet, CustomToolNamesAreOfferedOnce) {
  ToolCapabilities exec_with_cwd;
  exec_with_cwd.exec = true;
  ToolDef shadow = custom("read_file", "/bin/r");
  shadow.cwd = "/tmp";
  // Without a work root the built-in read_file is not offered, so the custom one is.
  const auto alone =
      build_tool_table(agent::builtin_tool_table(), exec_with_cwd, {shadow}, false, {});
  ASSERT_EQ(names(alone), (Names{"read_file"}));
  EXPECT_TRUE(std::holds_alternative<CustomKind>(alone[0].kind));

  zor_test::LogCapture logs;
  const auto twice =
      build_tool_table(agent::builtin_tool_table(), work_root_and_exec(),
                       {custom("t", "/bin/one"), custom("t", "/bin/two")}, false, {});
  // The first of two custom tools with one name is kept, and the second is reported with one
  // warning.
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(std::get<CustomKind>(twice[0].kind).path, "/bin/one");
  EXPECT_EQ(logs.count(log::Level::kWarn), 1u);
}

TEST(SessionToolSet, ToolSpecsOfEachKind) {
  const auto defs = build_tool_table(agent::builtin_tool_table(), ToolCapabilities::all_on(),
                                     {custom("c", "/bin/c")}, true, {mcp("m")});
  // For a built-in the description leaves the schema and becomes a field of the spec. The title,
  // $schema and the descriptions of the single properties stay in the schema.
  const llm::ToolSpec builtin = to_tool_spec(*find(defs, "set_cwd"));
  EXPECT_EQ(builtin.name, "set_cwd");
  EXPECT_TRUE(builtin.description.starts_with("カレント作業ディレクトリ（CWD）を移動する"));
  EXPECT_FALSE(builtin.parameters.contains("description"));
  EXPECT_EQ(builtin.parameters["title"], "SetCwdArgs");
  EXPECT_TRUE(builtin.parameters.contains("$schema"));
  EXPECT_TRUE(builtin.parameters["properties"]["path"].contains("description"));

  EXPECT_EQ(to_tool_spec(*find(defs, "m")),
            (llm::ToolSpec{"m", "mcp m", json{{"type", "object"}}}));
  EXPECT_EQ(to_tool_spec(*find(defs, "c")).description, "c");
}

TEST(SessionToolSet, McpDefinitionsCopyTheEntry) {
  // The schema is an array, not an object, and is carried over all the same, without a check of
  // its shape.
  McpToolEntry entry{std::string("s") + '\0' + "t", "t", "", json::array({1, {{"b", 2}}}), true};
  ToolDefinition def = make_tool_spec(entry);
  // An empty MCP description stays empty, unlike that of a custom tool, which falls back to the
  // name.
  EXPECT_EQ(def.description, "");
  EXPECT_EQ(std::get<McpKind>(def.kind).route, entry.route);
  EXPECT_TRUE(def.skip_approval);
  EXPECT_EQ(def.group, std::nullopt);
  // Changes the definition's schema only; if it were shared with the entry, the line below would
  // find 3 and not 2.
  def.parameters[1]["b"] = 3;
  EXPECT_EQ(entry.input_schema[1]["b"], 2);
}

TEST(SchemaDescription, TakesOutOnlyTheTopLevelDescription) {
  json schema{{"description", "d"}, {"properties", {{"x", {{"description", "inner"}}}}}};
  // The call both returns the text and removes it from its argument, so the lines after it look at
  // the changed schema.
  EXPECT_EQ(schema_description(schema), "d");
  EXPECT_FALSE(schema.contains("description"));
  EXPECT_EQ(schema["properties"]["x"]["description"], "inner");

  // A description that is no string is removed as well, but the text returned is empty. The loop
  // copies each value because the call changes it and the elements of an initializer list are
  // const.
  for (json odd : {json{{"description", 5}}, json{{"description", {{"a", 1}}}}}) {
    EXPECT_EQ(schema_description(odd), "");
    EXPECT_FALSE(odd.contains("description"));
  }
  // Here the word is an element and not a key, so there is nothing to take out and the value must
  // stay as it is.
  json not_object = json::array({"description"});
  EXPECT_EQ(schema_description(not_object), "");
  EXPECT_EQ(not_object, json::array({"description"}));
}

}  // namespace registry_test
}  // namespace zor_core::tools
