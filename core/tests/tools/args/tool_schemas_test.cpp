// The built-in tools as the model is sent them, pinned by golden files beside this test
// (golden/<tool>.json; list_dir, list_models and docx_edit were written by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/tool_table.h"
#include "tools/registry.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/process.h"

namespace zor_core::tools {
namespace tool_schemas_test {

// The file is read as raw bytes, so a comparison covers every space. A file that cannot be opened
// fails the test and yields an empty string.
std::string golden_text(std::string_view tool) {
  const std::string path =
      std::string(ZOR_TEST_SOURCE_DIR) + "/tools/args/golden/" + std::string(tool) + ".json";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  // One final line feed is dropped because write_pretty ends without one. A second would stay and
  // show up as a difference.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The row goes through to_tool_spec, so the comparison covers that conversion too. The ordered
// type keeps name, description, parameters in this order in the written text.
nlohmann::ordered_json sent_entry(const ToolTableEntry& row) {
  ToolDefinition def;
  def.name = std::string(row.name);
  def.kind = BuiltInKind{&row};
  const llm::ToolSpec spec = to_tool_spec(def);
  nlohmann::ordered_json entry;
  entry["name"] = spec.name;
  entry["description"] = spec.description;
  entry["parameters"] = spec.parameters;
  return entry;
}

TEST(ToolSchemas, EveryToolIsSentAsItsGoldenFile) {
  for (const ToolTableEntry& row : agent::builtin_tool_table()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(json::write_pretty(sent_entry(row)), golden_text(row.name));
  }
}

TEST(ToolSchemas, DumpProgramPrintsTheGoldenFilesInTableOrder) {
  nlohmann::ordered_json want = nlohmann::ordered_json::array();
  for (const ToolTableEntry& row : agent::builtin_tool_table()) {
    // Parsing with key order kept lets the entries be written again as one array, at the array's
    // deeper indentation.
    auto parsed = json::parse_ordered_value(golden_text(row.name));
    ASSERT_TRUE(parsed.has_value()) << row.name;
    want.push_back(*parsed);
  }
  auto run = process::run({.program = std::string(ZOR_BINARY_DIR) + "/dump_tool_schemas"});
  ASSERT_TRUE(run.has_value()) << run.error().message;
  EXPECT_TRUE(run->succeeded());
  EXPECT_EQ(run->out, json::write_pretty(want) + "\n");
}

// The name must be in the table, since the search result is dereferenced as it is.
const ToolTableEntry& row_of(std::string_view name) {
  const std::span<const ToolTableEntry> rows = agent::builtin_tool_table();
  return *std::find_if(rows.begin(), rows.end(),
                       [&](const ToolTableEntry& row) { return row.name == name; });
}

TEST(ToolSchemas, EveryCallBuildsAnEqualDocument) {
  const nlohmann::json first = row_of("docx_edit").schema();
  // Other schemas are built between the two docx_edit ones, so state shared between builds would
  // show as a difference.
  row_of("read_file").schema();
  row_of("docx_create").schema();
  row_of("spawn_subagent").schema();
  EXPECT_EQ(row_of("docx_edit").schema(), first);
}

}  // namespace tool_schemas_test
}  // namespace zor_core::tools
