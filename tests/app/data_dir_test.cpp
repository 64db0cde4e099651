/*
 * Checks which environment variable app_data_dir follows: LOCALAPPDATA, then XDG_DATA_HOME, then
 * HOME, with unusable values passed over.
 */
#include "infra/data_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace tarn_agent::infra {
namespace data_dir_test {

using zor_test::ScopedEnv;

struct DataDirCase {
  const char* name;
  std::optional<std::string> local_app_data;
  std::optional<std::string> xdg_data_home;
  std::string want;
};

// googletest finds this by argument lookup and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const DataDirCase& c, std::ostream* os) { *os << c.name; }

class AppDataDirTest : public testing::TestWithParam<DataDirCase> {};

// HOME is fixed so that a case in which neither variable is usable has one known result under
// /home/u/.local/share.
TEST_P(AppDataDirTest, PicksTheFirstUsableFolder) {
  const DataDirCase& c = GetParam();
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv local("LOCALAPPDATA", c.local_app_data);
  ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
  EXPECT_EQ(app_data_dir(), std::filesystem::path(c.want));
}

// An unusable value falls through to the next candidate: byte FF cannot occur in UTF-8, so the
// last case lands on /x.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppDataDirTest,
    testing::Values(
        DataDirCase{"local_app_data_first", "/l", "/x", "/l/ai.tarnagent.desktop"},
        DataDirCase{"xdg_next", std::nullopt, "/x", "/x/ai.tarnagent.desktop"},
        DataDirCase{"home_last", std::nullopt, std::nullopt,
                    "/home/u/.local/share/ai.tarnagent.desktop"},
        DataDirCase{"empty_is_unset", "", "", "/home/u/.local/share/ai.tarnagent.desktop"},
        DataDirCase{"relative_is_never_used", "rel", "also/rel",
                    "/home/u/.local/share/ai.tarnagent.desktop"},
        DataDirCase{"invalid_utf8_is_skipped", "/l\xFF", "/x", "/x/ai.tarnagent.desktop"}),
    [](const testing::TestParamInfo<DataDirCase>& info) { return std::string(info.param.name); });

// With no variable to go by, only absoluteness and the last path component are pinned, not the
// parent folder.
TEST(AppDataDir, WithoutHomeItIsStillAbsolute) {
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  const auto dir = app_data_dir();
  EXPECT_TRUE(dir.is_absolute()) << dir;
  EXPECT_EQ(dir.filename(), "ai.tarnagent.desktop");
}

}  // namespace data_dir_test
}  // namespace tarn_agent::infra
