// The `.env` loader: the line forms, where the file is found, what it may set.
#include "app/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarn_agent::app {
namespace {

struct ParseCase {
  std::string name;
  std::string text;
  std::vector<DotenvEntry> want;
  bool complete = true;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class DotenvParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DotenvParseTest, ReadsTheLinesUpToTheFirstBadOne) {
  const ParseCase& c = GetParam();
  const std::map<std::string, std::string, std::less<>> env = {{"HOME", "/home/u"}, {"SET", "old"}};
  const DotenvParse parsed = parse_dotenv(c.text, [&](std::string_view name) {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  EXPECT_EQ(parsed.entries, c.want);
  EXPECT_EQ(parsed.complete, c.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DotenvParseTest,
    ::testing::Values(
        ParseCase{"plain", "A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
        ParseCase{"comments_blank_export_crlf",
                  "# c\n\n  export C=3\r\nD=4 # note\nE=a#b\n",
                  {{"C", "3"}, {"D", "4"}, {"E", "a#b"}}},
        ParseCase{"quotes",
                  "S='$HOME \\n'\nQ=\"x\\ty\\\"z\"\nE=\n",
                  {{"S", "$HOME \\n"}, {"Q", "x\ty\"z"}, {"E", ""}}},
        ParseCase{"expansion_from_env_and_earlier_lines",
                  "P=$HOME/bin\nR=${P}:x\nU=$NOPE.\nL=a$\n",
                  {{"P", "/home/u/bin"}, {"R", "/home/u/bin:x"}, {"U", "."}, {"L", "a$"}}},
        // A set variable keeps its value, so expansion reads that one.
        ParseCase{
            "set_variable_wins_in_expansion", "SET=new\nX=$SET\n", {{"SET", "new"}, {"X", "old"}}},
        ParseCase{"protected_value_never_read_back",
                  "LD_PRELOAD=/x.so\nY=$LD_PRELOAD\n",
                  {{"LD_PRELOAD", "/x.so"}, {"Y", ""}}},
        ParseCase{"bad_line_ends_loading", "A=1\nnot a line\nB=2\n", {{"A", "1"}}, false},
        ParseCase{"unclosed_quote", "A=1\nB=\"open\nC=3\n", {{"A", "1"}}, false},
        ParseCase{"name_starting_with_digit", "1A=x\n", {}, false},
        ParseCase{"unclosed_brace", "A=${B\n", {}, false}),
    [](const auto& info) { return info.param.name; });

TEST(DotenvProtected, NamesThatMoveCodeOrDataAreProtected) {
  for (const char* name :
       {"PATH", "LD_PRELOAD", "LD_LIBRARY_PATH", "LOCALAPPDATA", "HOME", "XDG_DATA_HOME",
        "XDG_RUNTIME_DIR", "GIO_EXTRA_MODULES", "GTK_PATH", "GST_PLUGIN_PATH",
        "GST_PLUGIN_SYSTEM_PATH", "PYTHONPATH", "PYTHONSTARTUP", "NODE_OPTIONS", "PERL5OPT",
        "RUBYOPT", "BASH_ENV", "ENV"}) {
    EXPECT_TRUE(is_protected_variable(name)) << name;
  }
  for (const char* name :
       {"TARN_LOG", "NO_COLOR", "ZOR_LLM_MODEL", "PATHS", "GST_DEBUG", "MY_PATH", "ENVIRONMENT"}) {
    EXPECT_FALSE(is_protected_variable(name)) << name;
  }
}

TEST(DotenvLoad, NearestParentFileSetsOnlyUnsetAndUnprotectedNames) {
  zor_test::TempDir dir;
  dir.write(".env", "TARN_DOTENV_FAR=far\n");
  dir.write("repo/.env",
            "TARN_DOTENV_NEW=fresh\nTARN_DOTENV_SET=file\nLD_PRELOAD=/evil.so\nPATH=/evil\n"
            "LD_PRELOAD=/again.so\n");
  const auto start = dir.make_parent("repo/sub/deeper/x").parent_path();
  zor_test::ScopedEnv set("TARN_DOTENV_SET", "kept");
  zor_test::ScopedEnv fresh("TARN_DOTENV_NEW", std::nullopt);
  zor_test::ScopedEnv far("TARN_DOTENV_FAR", std::nullopt);
  zor_test::ScopedEnv preload("LD_PRELOAD", std::nullopt);
  const std::string path_before = std::getenv("PATH");

  const DotenvOutcome outcome = load_dotenv(start);

  ASSERT_TRUE(outcome.file);
  EXPECT_EQ(*outcome.file, dir.path() / "repo" / ".env");
  EXPECT_STREQ(std::getenv("TARN_DOTENV_NEW"), "fresh");
  EXPECT_STREQ(std::getenv("TARN_DOTENV_SET"), "kept");
  EXPECT_EQ(std::getenv("TARN_DOTENV_FAR"), nullptr);  // only the first file found
  EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
  EXPECT_EQ(std::getenv("PATH"), path_before);
  EXPECT_EQ(outcome.skipped, (std::vector<std::string>{"LD_PRELOAD", "PATH"}));
}

TEST(DotenvLoad, UnreadableFileLoadsNothing) {
  zor_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / ".env");  // a folder in its place
  const DotenvOutcome outcome = load_dotenv(dir.path());
  ASSERT_TRUE(outcome.file);
  EXPECT_TRUE(outcome.skipped.empty());
}

}  // namespace
}  // namespace tarn_agent::app
