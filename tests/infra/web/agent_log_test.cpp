/*
 * Checks reading a log back for the agent: lines filtered by an optional keyword, cut to a count
 * and joined by newlines with none at the end.
 */
#include "infra/web/agent_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tarn_agent::infra::web {
namespace agent_log_test {

std::filesystem::path write_log(const std::filesystem::path& dir, const std::string& text) {
  const auto file = dir / "zor.log";
  // The temporary stream closes when this statement ends, so a reader finds the whole text; a
  // second call truncates the same zor.log.
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

TEST(AgentLogReader, KeywordMatchesAnyCaseAndLimitKeepsTheLastInOrder) {
  zor_test::TempDir dir;
  const auto file = write_log(dir.path(), "a WARN x\nb Warn\nc info\nd warn\n");
  EXPECT_EQ(read_log_for_agent(file, "warn", 10), "a WARN x\nb Warn\nd warn");
  EXPECT_EQ(read_log_for_agent(file, "warn", 0), "");
  EXPECT_EQ(read_log_for_agent(file, "nothing", 10), "");
  EXPECT_EQ(read_log_for_agent(file, std::nullopt, 2), "c info\nd warn");

  std::string many;
  for (int i = 0; i < 300; ++i) many += "match " + std::to_string(i) + "\nother\n";
  const auto big = write_log(dir.path(), many);
  std::string want;
  // The limit counts matching lines, not lines read: of matches 0 to 299, the last 50 start at
  // 250.
  for (int i = 250; i < 300; ++i) want += (i == 250 ? "" : "\n") + ("match " + std::to_string(i));
  EXPECT_EQ(read_log_for_agent(big, "MATCH", 50), want);
  EXPECT_EQ(read_log_for_agent(dir.path() / "missing.log", std::nullopt, 5), "");
}

}  // namespace agent_log_test
}  // namespace tarn_agent::infra::web
