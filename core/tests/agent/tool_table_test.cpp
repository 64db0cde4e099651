// Every built-in tool is wired once: a descriptor per table row with exactly one body, a
// parameters schema with its description, a help section and a golden schema file. A golden
// file or help section left without a row, or a row left without them, fails here.
#include "agent/tool_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zor_core::agent {
namespace tool_table_test {

namespace fs = std::filesystem;

const fs::path kGoldenFolder = fs::path(ZOR_TEST_SOURCE_DIR) / "tools/args/golden";
const fs::path kHelpFolder = fs::path(ZOR_TEST_SOURCE_DIR) / "../../resources/help";

std::set<std::string> golden_tools() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(kGoldenFolder)) {
    if (entry.path().extension() == ".json") names.insert(entry.path().stem().string());
  }
  return names;
}

// The tools with a help page of their own: a help file named after the tool whose title is
// "# name" (lower-case identifiers; the guides are numbered).
std::set<std::string> help_sections() {
  std::set<std::string> names;
  const std::regex title("^# ([a-z_]+)\\s*$");
  for (const auto& entry : fs::directory_iterator(kHelpFolder)) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path());
    std::string first;
    std::getline(in, first);
    std::smatch match;
    if (std::regex_match(first, match, title) && match[1] == entry.path().stem().string()) {
      names.insert(match[1]);
    }
  }
  return names;
}

TEST(ToolTable, EveryRowHasOneBodyASchemaAHelpSectionAndAGoldenSchema) {
  const auto descriptors = tool_descriptors();
  ASSERT_EQ(descriptors.size(), builtin_tool_table().size());
  const std::set<std::string> golden = golden_tools();
  const std::set<std::string> help = help_sections();

  std::set<std::string> names;
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const ToolDescriptor& tool = descriptors[i];
    const std::string name(tool.name());
    SCOPED_TRACE(name);
    EXPECT_EQ(tool.row, &builtin_tool_table()[i]);
    EXPECT_TRUE(names.insert(name).second) << "named twice";
    EXPECT_NE(tool.inline_body == nullptr, tool.blocking_body == nullptr) << "one body";
    const nlohmann::json schema = tool.row->schema();
    ASSERT_TRUE(schema.is_object());
    EXPECT_TRUE(schema.contains("description") && schema["description"].is_string());
    EXPECT_EQ(schema.value("type", ""), "object");
    EXPECT_EQ(golden.count(name), 1u) << "no golden schema";
    EXPECT_EQ(help.count(name), 1u) << "no help section";
    EXPECT_EQ(find_tool_descriptor(name), &tool);
  }
  // A golden schema whose row was removed.
  EXPECT_EQ(golden, names);
}

// The parent turn shows a path to the user: only reveal_path is refused to sub-agents.
TEST(ToolTable, OnlyRevealPathIsRefusedToSubAgents) {
  std::vector<std::string> refused;
  for (const ToolDescriptor& tool : tool_descriptors()) {
    if (tool.in_subagent != nullptr) refused.emplace_back(tool.name());
  }
  EXPECT_EQ(refused, std::vector<std::string>{"reveal_path"});
}

TEST(ToolTable, OnlyBuiltInNamesHaveADescriptor) {
  EXPECT_EQ(find_tool_descriptor("no_such_tool"), nullptr);
  EXPECT_EQ(find_tool_descriptor(""), nullptr);
  EXPECT_EQ(find_tool_descriptor("READ_FILE"), nullptr);
}

}  // namespace tool_table_test
}  // namespace zor_core::agent
