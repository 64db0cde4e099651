// Reading a settings file of 200 tools and 50 MCP servers: the typed read straight into the
// record beside building a JSON value of the same text, and the value read that patches use.
#include <benchmark/benchmark.h>

#include <string>

#include "infra/settings/settings_codec.h"
#include "util/json/text_reader.h"

namespace {

namespace settings = tarn_agent::infra::settings;

// The text is built on the first call and kept for the life of the program. Each benchmark asks
// for it before its timed loop, so generating and writing it never counts in the figures.
const std::string& large_settings_text() {
  static const std::string text = [] {
    settings::Settings s = settings::default_settings();
    s.work_roots = {"/home/user/projects", "/home/user/文書"};
    s.system_instruction = "日本語で簡潔に答えてください。\n必要なら表を使ってください。";
    s.context_windows = {{"glm-5.2", 200000}, {"gpt-4o", 128000}, {"llama3.2", 8192}};
    for (int i = 0; i < 200; ++i) {
      settings::ToolDef tool;
      tool.name = "tool_" + std::to_string(i);
      tool.description = "ツール " + std::to_string(i) + " の説明: ファイルを読み、結果を返します";
      // True for 0, 3, 6 up to 198, so 67 of the 200 tools skip approval.
      tool.skip_approval = i % 3 == 0;
      // Even-numbered tools get the path, arguments, environment and folder; the 100 odd ones keep
      // the defaults for these, so the text holds both shapes of record.
      if (i % 2 == 0) {
        tool.path = "/home/user/.local/bin/tool-" + std::to_string(i);
        tool.args = {"--json", "--quiet"};
        tool.pass_args = true;
        tool.env = {{"LANG", "ja_JP.UTF-8"}, {"TOOL_HOME", "/home/user/.tool"}};
        tool.cwd = "/home/user";
      }
      s.tools.push_back(std::move(tool));
    }
    for (int i = 0; i < 50; ++i) {
      settings::McpServerConfig server;
      server.id = "server-" + std::to_string(i);
      server.name = "MCP サーバー " + std::to_string(i);
      // Servers 0, 4, 8 up to 48 are off: 13 of the 50.
      server.enabled = i % 4 != 0;
      server.command = "npx";
      server.args = {"-y", "@modelcontextprotocol/server-filesystem", "/home/user/projects"};
      server.env = {{"NODE_ENV", "production"}, {"DEBUG", "0"}};
      server.secret_env = {"API_TOKEN"};
      s.mcp_servers.push_back(std::move(server));
    }
    return settings::write_settings_json(s, settings::JsonForm::kPretty);
  }();
  return text;
}

void BM_SettingsFromText(benchmark::State& state) {
  const std::string& text = large_settings_text();
  for (auto _ : state) {
    auto read = settings::settings_from_text(text);
    if (!read) state.SkipWithError(read.error().display().c_str());
    benchmark::DoNotOptimize(read);
  }
  // Iterations times text length gives bytes per second; BM_ParseValue counts the same text, so
  // the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SettingsFromText);

// The value is local to the loop body, so freeing its tree is timed along with building it.
void BM_ParseValue(benchmark::State& state) {
  const std::string& text = large_settings_text();
  for (auto _ : state) {
    auto value = zor_core::json::parse_value(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue);

void BM_SettingsFromValue(benchmark::State& state) {
  // Parsed once, ahead of the loop, so only the step from value to record is timed. Add
  // BM_ParseValue's time per iteration to estimate the whole way from text through a value.
  const nlohmann::json value = *zor_core::json::parse_value(large_settings_text());
  for (auto _ : state) {
    auto read = settings::settings_from_borrowed_value(value);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_SettingsFromValue);

}  // namespace

BENCHMARK_MAIN();
