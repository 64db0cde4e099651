// Prints the built-in tools' names, descriptions and parameters documents, in table order, as
// one pretty JSON array on standard output.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/tool_table.h"
#include "tools/registry.h"
#include "util/json_write.h"

int main() {
  namespace tools = zor_core::tools;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const tools::ToolDefinition& def :
       tools::build_tool_table(zor_core::agent::builtin_tool_table(),
                               tools::ToolCapabilities::all_on(), {}, true, {})) {
    const zor_core::llm::ToolSpec spec = tools::to_tool_spec(def);
    nlohmann::ordered_json entry;
    entry["name"] = spec.name;
    entry["description"] = spec.description;
    entry["parameters"] = spec.parameters;
    out.push_back(std::move(entry));
  }
  const std::string text = zor_core::json::write_pretty(out) + "\n";
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
