/*
 * Checks the JSON Schema documents that SchemaGenerator builds from the tool argument records. The
 * tests obtain a document through root(), pick parts of it by key and compare them with literals:
 * as compact text where exact bytes matter, as member lists where only the shape does. Two orders
 * are held apart throughout: object members come out sorted, while "required" is an array and
 * keeps declaration order. The last test alone keeps one generator over several calls, to show
 * that nothing carries over from one document to the next.
 */
#include "tools/args/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/args/app_args.h"
#include "tools/args/delegation_args.h"
#include "tools/args/docx_args.h"
#include "tools/args/file_args.h"
#include "tools/args/program_args.h"
#include "tools/args/state_args.h"
#include "util/json_write.h"

namespace zor_core::tools::args {
namespace schema_test {

using nlohmann::json;

// A new generator for each call keeps a result from depending on which records were asked for
// before it.
template <typename R>
json root() {
  SchemaGenerator generator;
  return generator.root_schema<R>();
}

// nlohmann::json keeps object members in a std::map, so items() walks them in byte order, whatever
// the order of insertion. Expected lists must therefore be written sorted. Callers compare the
// whole vector, so an extra member fails just as a lacking one does.
std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(ArgsSchema, ListDirRootDocumentIsTheWorkedExampleByteForByte) {
  // Written by hand from the record's declaration, not from the generator.
  const std::string want =
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema",)"
      R"("description":"作業ルート内のフォルダの中身（ファイル/サブフォルダ名）を一覧する。ルート外は拒否される。\n)"
      R"(**名前しか返らない** — 中身が要るなら `read_file`、中身から探すなら `search_files`。\n)"
      R"(max_depth を指定すると再帰してディレクトリ構造を把握できる（tree 相当）。\n)"
      R"(`.gitignore` の対象・`node_modules`・`target` 等は除かれる。",)"
      R"("properties":{"max_depth":{"default":null,)"
      R"("description":"潜る深さ（省略すると 1 ＝直下のみ）。2 以上で再帰する。\n)"
      R"(構造の把握には 2〜3 で足りることが多い。深くすると件数上限で切り詰められる。",)"
      R"("format":"uint","minimum":0,"type":["integer","null"]},)"
      R"("path":{"description":"一覧するフォルダの**絶対パス**（登録済み作業ルート配下であること）。",)"
      R"("type":"string"}},"required":["path"],"title":"ListDirArgs","type":"object"})";
  // Comparing text also pins member order, spacing and number spelling. Inside the raw literals \n
  // is a backslash and an n, so the writer has to escape line breaks while leaving the Japanese
  // text as plain UTF-8.
  EXPECT_EQ(zor_core::json::write_compact(root<ListDirArgs>()), want);
}

TEST(ArgsSchema, MinimumIsTheIntegerZero) {
  const json schema = root<ListDirArgs>();
  const json& minimum = schema["properties"]["max_depth"]["minimum"];
  // nlohmann::json treats 0 and 0.0 as equal, so comparing values could not tell them apart; the
  // stored kind and the written text are checked instead.
  EXPECT_TRUE(minimum.is_number_integer());
  EXPECT_FALSE(minimum.is_number_float());
  EXPECT_EQ(zor_core::json::write_compact(minimum), "0");
}

TEST(ArgsSchema, RequiredKeepsDeclarationOrderWhilePropertiesAreSorted) {
  const json exec = root<ExecArgs>();
  // A brace list of plain strings becomes a JSON array, so equality includes order. Sorting
  // "required" would give args, program and fail here; cwd and env are left out because a call may
  // omit them.
  EXPECT_EQ(exec["required"], json({"program", "args"}));
  EXPECT_EQ(keys(exec["properties"]), (std::vector<std::string>{"args", "cwd", "env", "program"}));

  const json edit = root<EditFileArgs>();
  EXPECT_EQ(edit["required"], json({"path", "old_text", "new_text"}));
  EXPECT_EQ(keys(edit["properties"]), (std::vector<std::string>{"new_text", "old_text", "path"}));

  const json search = root<SearchFilesArgs>();
  EXPECT_EQ(search["required"], json({"path", "pattern"}));
  EXPECT_EQ(keys(search["properties"]),
            (std::vector<std::string>{"case_sensitive", "context_lines", "glob", "max_depth",
                                      "path", "pattern"}));
  EXPECT_EQ(keys(root<ReadFileArgs>()["properties"]),
            (std::vector<std::string>{"limit", "offset", "path", "sections"}));
}

// '$' has a lower byte value than any letter, which puts "$defs" and "$schema" ahead of
// "description".
TEST(ArgsSchema, RootMembersStandInByteOrder) {
  EXPECT_EQ(keys(root<DocxEditArgs>()),
            (std::vector<std::string>{"$defs", "$schema", "description", "properties", "required",
                                      "title", "type"}));
}

// "properties" and "required" are left out altogether, not written as empty containers, while
// "type" stays.
TEST(ArgsSchema, RecordsWithoutFieldsHaveOnlyFourMembers) {
  const std::vector<std::string> want{"$schema", "description", "title", "type"};
  EXPECT_EQ(keys(root<ListModelsArgs>()), want);
  EXPECT_EQ(keys(root<SummariseArgs>()), want);
  EXPECT_EQ(keys(root<NextSessionArgs>()), want);
  EXPECT_EQ(keys(root<ReadSettingsArgs>()), want);
  EXPECT_EQ(root<ListModelsArgs>()["title"], "ListModelsArgs");
}

TEST(ArgsSchema, RecordsWhoseFieldsAllHaveDefaultsHaveNoRequired) {
  for (const json& schema : {root<ReadIssueArgs>(), root<ReadSessionTreeArgs>(),
                             root<ReadToolHistoryArgs>(), root<ReadLogArgs>()}) {
    // Names the record in a failure, since all four run through the same checks.
    SCOPED_TRACE(schema["title"].get<std::string>());
    EXPECT_TRUE(schema.contains("properties"));
    EXPECT_FALSE(schema.contains("required"));
  }
}

TEST(ArgsSchema, DefinitionsHoldExactlyTheNestedTypesUsed) {
  // The documents are const, and operator[] on a const json needs the key to exist, so contains()
  // has to come first. A document without "$defs" counts as having no definitions.
  auto defs = [](const json& schema) {
    return schema.contains("$defs") ? keys(schema["$defs"]) : std::vector<std::string>{};
  };
  EXPECT_EQ(defs(root<DocxEditArgs>()),
            (std::vector<std::string>{"DocxAction", "DocxOp", "DocxTarget"}));
  // Definitions are collected through several levels: DocxBlock refers to DocxTable, and DocxAlign
  // is reached only from the align field of DocxParagraph.
  EXPECT_EQ(defs(root<DocxCreateArgs>()),
            (std::vector<std::string>{"DocxAlign", "DocxBlock", "DocxParagraph", "DocxTable"}));
  EXPECT_EQ(defs(root<FetchUrlArgs>()), (std::vector<std::string>{"FetchMode"}));
  EXPECT_EQ(defs(root<SearchSessionsArgs>()), (std::vector<std::string>{"SearchSessionsMode"}));
  EXPECT_EQ(defs(root<SpawnSubagentArgs>()), (std::vector<std::string>{"SpawnSubagentTool"}));
  EXPECT_TRUE(defs(root<ReadFileArgs>()).empty());
  EXPECT_TRUE(defs(root<DocxFindArgs>()).empty());
}

TEST(ArgsSchema, NestedDefinitionsReferToEachOther) {
  const json schema = root<DocxEditArgs>();
  // The inner pair of braces holds a key and a value, so this literal is a one-member object and
  // not an array.
  EXPECT_EQ(schema["properties"]["ops"]["items"], json({{"$ref", "#/$defs/DocxOp"}}));
  const json& op = schema["$defs"]["DocxOp"];
  EXPECT_EQ(op["properties"]["target"]["$ref"], "#/$defs/DocxTarget");
  EXPECT_EQ(op["properties"]["action"]["$ref"], "#/$defs/DocxAction");
  EXPECT_EQ(op["required"], json({"target", "action"}));
}

TEST(ArgsSchema, EnumerationShapes) {
  // Copied into a value because operator[] returns a reference into the temporary document, which
  // is gone at the end of the statement.
  const json fetch = root<FetchUrlArgs>()["$defs"]["FetchMode"];
  EXPECT_EQ(keys(fetch), (std::vector<std::string>{"description", "oneOf"}));
  // ASSERT ends the test here on a wrong size, so the loop below cannot index past the last
  // variant.
  ASSERT_EQ(fetch["oneOf"].size(), 4u);
  const std::vector<std::string> names{"text", "links", "outline", "raw"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(keys(fetch["oneOf"][i]), (std::vector<std::string>{"const", "description", "type"}));
    EXPECT_EQ(fetch["oneOf"][i]["const"], names[i]);
  }

  // An enumeration can also be one flat "enum" list with a shared "type", with no separate entry
  // for each variant.
  const json mode = root<SearchSessionsArgs>()["$defs"]["SearchSessionsMode"];
  EXPECT_EQ(mode["enum"], json({"linked", "exact", "semantic"}));
  EXPECT_EQ(mode["type"], "string");
  EXPECT_FALSE(mode.contains("oneOf"));

  const json align = root<DocxCreateArgs>()["$defs"]["DocxAlign"];
  // Both forms can mix: left, center and right share the first entry as a plain list, and the
  // other two values get "const" entries of their own.
  EXPECT_EQ(align["oneOf"][0], json({{"enum", {"left", "center", "right"}}, {"type", "string"}}));
  EXPECT_EQ(align["oneOf"][1]["const"], "justify");
  EXPECT_EQ(align["oneOf"][2]["const"], "distribute");

  const json block = root<DocxCreateArgs>()["$defs"]["DocxBlock"];
  // A variant that carries data is an object with one required member named after it. With
  // additionalProperties false, {"table": ...} fits, but a second member beside it does not.
  EXPECT_EQ(block["oneOf"][1], json({{"additionalProperties", false},
                                     {"properties", {{"table", {{"$ref", "#/$defs/DocxTable"}}}}},
                                     {"required", {"table"}},
                                     {"type", "object"}}));
}

TEST(ArgsSchema, FieldsOfNestedKindsCarryNoDefault) {
  const json paragraph = root<DocxCreateArgs>()["$defs"]["DocxParagraph"]["properties"];
  // A nullable reference is written as anyOf with a null branch, because "$ref" has no type list
  // to which "null" could be added. No "default" appears, unlike for the nullable number size_pt
  // below.
  EXPECT_EQ(zor_core::json::write_compact(paragraph["align"]),
            R"({"anyOf":[{"$ref":"#/$defs/DocxAlign"},{"type":"null"}],)"
            R"("description":"寄せ方（省略すると Word の既定＝左寄せ）。"})");
  EXPECT_EQ(paragraph["bold"]["default"], false);
  EXPECT_EQ(paragraph["size_pt"]["default"], nullptr);
  EXPECT_EQ(paragraph["size_pt"]["format"], "float");
  EXPECT_EQ(paragraph["size_pt"]["type"], json({"number", "null"}));

  const json tools = root<SpawnSubagentArgs>()["properties"]["tools"];
  // The list itself may be null, yet it has no "default" either, since its items refer to a
  // definition.
  EXPECT_EQ(keys(tools), (std::vector<std::string>{"description", "items", "type"}));
  EXPECT_EQ(tools["items"], json({{"$ref", "#/$defs/SpawnSubagentTool"}}));
  EXPECT_EQ(tools["type"], json({"array", "null"}));

  EXPECT_FALSE(root<FetchUrlArgs>()["properties"]["mode"].contains("default"));
  EXPECT_FALSE(root<SearchSessionsArgs>()["properties"]["mode"].contains("default"));
}

TEST(ArgsSchema, DefaultsOfPlainKinds) {
  const json exec = root<ExecArgs>()["properties"];
  EXPECT_EQ(zor_core::json::write_compact(exec["cwd"]["default"]), R"("")");
  EXPECT_EQ(zor_core::json::write_compact(exec["env"]["default"]), "{}");
  // A map of strings has no fixed member names, so its value type goes under additionalProperties.
  EXPECT_EQ(exec["env"]["additionalProperties"], json({{"type", "string"}}));
  const json params = root<QuerySqlArgs>()["properties"]["params"];
  EXPECT_EQ(keys(params), (std::vector<std::string>{"default", "description", "items", "type"}));
  EXPECT_EQ(zor_core::json::write_compact(params["default"]), "[]");
  // In JSON Schema, true as a schema accepts any value, so the elements of params are not
  // restricted.
  EXPECT_EQ(params["items"], json(true));
  EXPECT_EQ(root<SpawnSubagentArgs>()["properties"]["inherit_agents_md"]["default"], true);
  EXPECT_EQ(root<DocxCreateArgs>()["properties"]["page_number"]["default"], false);
  EXPECT_EQ(root<ScheduleTaskArgs>()["properties"]["cron"]["default"], "");
  EXPECT_EQ(root<ReadFileArgs>()["properties"]["sections"]["default"], nullptr);
}

// Without "type" or "default" the schema restricts nothing, but the field itself must still be
// present.
TEST(ArgsSchema, AnyValueFieldIsOnlyItsDescription) {
  const json settings = root<EditSettingsArgs>()["properties"]["settings"];
  EXPECT_EQ(keys(settings), (std::vector<std::string>{"description"}));
  EXPECT_EQ(root<EditSettingsArgs>()["required"], json({"settings"}));
}

// The reader also takes digit strings such as "2" for this field, but the schema advertises only
// the integer form.
TEST(ArgsSchema, CheckStepIndexIsDescribedAsAnUnsignedInteger) {
  const json index = root<CheckStepArgs>()["properties"]["index"];
  EXPECT_EQ(index["format"], "uint");
  EXPECT_EQ(index["type"], "integer");
}

TEST(ArgsSchema, SameRecordGivesTheSameDocumentWhateverCameBefore) {
  const json first = root<DocxEditArgs>();
  // One generator builds four further documents after its first. Definitions left from an earlier
  // call would show up as extra "$defs" members in the repeated DocxEditArgs document.
  SchemaGenerator shared;
  const json in_shared = shared.root_schema<DocxEditArgs>();
  shared.root_schema<DocxCreateArgs>();
  shared.root_schema<FetchUrlArgs>();
  EXPECT_EQ(shared.root_schema<DocxEditArgs>(), first);
  EXPECT_EQ(in_shared, first);
  // The strictest case: this record uses no nested types, so even an empty "$defs" left from the
  // calls above would fail.
  EXPECT_FALSE(shared.root_schema<ReadFileArgs>().contains("$defs"));
}

}  // namespace schema_test
}  // namespace zor_core::tools::args
