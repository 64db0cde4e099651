/*
 * Runs real programs through ExecAdapter and checks the text and the failure each run gives back.
 * The table cases fix the header, the decoding of output and the start failures; the later tests
 * cover long output, program and PATH choice, "$NAME" values, the `.env` gate, the time limit and
 * a stop. The `.env` tests pass no gate to the adapter: trust acts through state of the whole
 * process, so a fixture and its gate must be set up before the run they are to affect. The time
 * limit and stop tests also look for processes left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "app/dotenv.h"
#include "app/dotenv_gate.h"
#include "infra/data_paths.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/settings/trust_record.h"
#include "session/adapters/exec_adapter.h"
#include "support/process_group.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace tarn_agent::session {
namespace exec_runner_test {

using zor_core::agent::ToolCallResult;
namespace ws = infra::runtime_workspace;

// Runs the program in /tmp with a new adapter for each call, so only state of the process itself
// carries over between runs. `env` holds the call's own variables, whose values may be "$NAME"
// references. The default stop token has no source and can never ask for a stop.
ToolCallResult run(const std::string& program, const std::vector<std::string>& args,
                   const ExecEnvironment& environment = {},
                   const std::map<std::string, std::string>& env = {}, std::stop_token stop = {}) {
  return ExecAdapter(environment).run_command(program, args, "/tmp", env, stop);
}

// `output` is the complete text, header included. `failure` is empty for exit code 0; when the
// program could not be started, it is the same text as `output`.
struct ExecCase {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string output;
  std::optional<std::string> failure;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExecCase. Without it a case would be printed as raw bytes.
void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name; }

class ExecRunnerCases : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecRunnerCases, GivesTheHeaderTheOutputAndTheFailure) {
  const ExecCase& c = GetParam();
  ToolCallResult got = run(c.program, c.args);
  EXPECT_EQ(got.output, c.output);
  EXPECT_EQ(got.failure, c.failure);
}

// One text serves a missing path, a bare name not found and a missing working folder, since all
// three end in the same system error.
const std::string kNotStarted = "コマンドの起動に失敗しました: No such file or directory";
// A C string ends at its first NUL, so a value with one inside can't reach the program whole. The
// cases give the length explicitly, as in std::string("a\0b", 3), because a plain literal would be
// cut at the NUL.
const std::string kNul =
    "コマンドの起動に失敗しました: NUL byte in the program, an argument, the working folder or "
    "the environment";

// The header joins program and arguments with spaces, unquoted; without arguments the separating
// space stays, hence "true  (exit 0)". A stderr that isn't blank follows stdout on a new line, so
// "a" and "b\n" give "a\nb\n". Octal 202 240 is 0x82 0xA0, あ in Shift_JIS; 377 376 is the UTF-16LE
// byte order mark, and 102 060 after it is 0x42 0x30, U+3042, あ again. Death by signal 9 is shown
// as exit code -9.
INSTANTIATE_TEST_SUITE_P(
    ExecRunner, ExecRunnerCases,
    ::testing::Values(
        ExecCase{"exit_code",
                 "/bin/sh",
                 {"-c", "exit 3"},
                 "$ /bin/sh -c exit 3 (exit 3)\n",
                 "コマンドが終了コード 3 で失敗しました"},
        ExecCase{"stderr_on_its_own_line",
                 "/bin/sh",
                 {"-c", "printf a; printf 'b\\n' >&2"},
                 "$ /bin/sh -c printf a; printf 'b\\n' >&2 (exit 0)\na\nb\n",
                 std::nullopt},
        ExecCase{"blank_stderr_dropped",
                 "/bin/sh",
                 {"-c", "printf a; printf '  \\n' >&2"},
                 "$ /bin/sh -c printf a; printf '  \\n' >&2 (exit 0)\na",
                 std::nullopt},
        ExecCase{"shift_jis",
                 "/bin/sh",
                 {"-c", "printf '\\202\\240'"},
                 "$ /bin/sh -c printf '\\202\\240' (exit 0)\nあ",
                 std::nullopt},
        ExecCase{"utf16le_with_bom",
                 "/bin/sh",
                 {"-c", "printf '\\377\\376\\102\\060'"},
                 "$ /bin/sh -c printf '\\377\\376\\102\\060' (exit 0)\nあ",
                 std::nullopt},
        ExecCase{"no_arguments", "true", {}, "$ true  (exit 0)\n", std::nullopt},
        ExecCase{"death_by_signal",
                 "/bin/sh",
                 {"-c", "kill -9 $$"},
                 "$ /bin/sh -c kill -9 $$ (exit -9)\n",
                 "コマンドが終了コード -9 で失敗しました"},
        ExecCase{"missing_program", "/nonexistent/program", {"x"}, kNotStarted, kNotStarted},
        ExecCase{"missing_bare_name", "no-such-program-here", {}, kNotStarted, kNotStarted},
        ExecCase{"nul_in_an_argument", "/bin/echo", {std::string("a\0b", 3)}, kNul, kNul},
        ExecCase{"nul_in_the_program", std::string("/bin/echo\0x", 11), {}, kNul, kNul}),
    [](const auto& info) { return info.param.name; });

TEST(ExecRunner, AMissingWorkingFolderIsAStartFailure) {
  // Calls the adapter directly because `run` fixes the folder to /tmp. The program exists, so the
  // error can only come from the folder.
  ToolCallResult got = ExecAdapter({}).run_command("true", {}, "/nonexistent/dir", {}, {});
  EXPECT_EQ(got.output, kNotStarted);
  EXPECT_EQ(got.failure, kNotStarted);
}

TEST(ExecRunner, NulInTheEnvironmentIsRefused) {
  ToolCallResult got = run("/bin/echo", {}, {}, {{"V", std::string("a\0b", 3)}});
  EXPECT_EQ(got.output, kNul);
}

// Characters, not bytes: a text of mixed widths cut at 8000.
std::string mixed_text(size_t chars) {
  // Six characters take 11 bytes (1+3+1+4+1+1), so counting bytes would cut elsewhere. 8000
  // characters are 1333 whole patterns and two characters more, 14667 bytes. The UTF-32 string
  // makes each index one character.
  const std::u32string pattern = U"aあ1😀b\n";
  std::u32string out;
  for (size_t i = 0; i < chars; ++i) out += pattern[i % pattern.size()];
  return zor_core::text::from_u32(out);
}

TEST(ExecRunner, OutputIsKeptWholeUpTo8000CharactersThenElided) {
  zor_test::TempDir dir;
  for (size_t chars : {size_t{8000}, size_t{8001}}) {
    SCOPED_TRACE(chars);
    const std::string whole = mixed_text(chars);
    const auto file = dir.write("out.txt", whole);
    ToolCallResult got = run("cat", {file.string()});
    const std::string header = "$ cat " + file.string() + " (exit 0)\n";
    // The limit covers the program's output alone: at exactly 8000 characters the header comes on
    // top and nothing is cut.
    if (chars == 8000) {
      EXPECT_EQ(got.output, header + whole);
    } else {
      std::string_view all(whole);
      // The first 2666 and the last 5334 characters stay, 8000 together. Of 8001 characters,
      // dropping 8001 - 5334 = 2667 from the front starts the tail just after the one character at
      // index 2666, which the marker replaces.
      EXPECT_EQ(got.output, header + std::string(zor_core::text::take_chars(all, 2666)) +
                                "\n…（中略: 出力が長いため省略）…\n" +
                                std::string(zor_core::text::drop_chars(all, 8001 - 5334)));
    }
  }
}

// Only the head and tail of each stream are held; the model's text is the same as from the
// whole output, also when the cuts fall inside a character.
TEST(ExecRunner, LongStreamsGiveTheSameTextAsWholeOnes) {
  // A shell script and the text its two streams should decode to in UTF-8, before any trimming.
  struct Long {
    std::string script;
    std::string whole_out;
    std::string whole_err;
  };
  // About 4 MB of ASCII, far more than the 8000 characters that are kept.
  std::string lines;
  for (int i = 1; i <= 600000; ++i) lines += std::to_string(i) + "\n";
  // The leading "x" moves each three-byte character one byte along, so a cut at a given byte
  // offset meets the characters at another point than in the text without it.
  std::string wide = "x";
  for (int i = 0; i < 300000; ++i) wide += "あいう\n";
  const std::string japanese = wide.substr(1);
  const std::string lines_of_japanese = "yes あいう | head -n 300000 | iconv -f UTF-8 -t ";
  // The fourth script prints the byte order mark itself, because iconv writes none for UTF-16LE.
  // The last two must decode to the same Japanese text as plain UTF-8 would give.
  for (const Long& c :
       {Long{"seq 1 600000", lines, ""}, Long{"printf x; yes あいう | head -n 300000", wide, ""},
        Long{"seq 1 600000; seq 1 600000 >&2", lines, lines},
        Long{"printf '\\377\\376'; " + lines_of_japanese + "UTF-16LE", japanese, ""},
        Long{lines_of_japanese + "SHIFT_JIS", japanese, ""}}) {
    SCOPED_TRACE(c.script);
    ToolCallResult got = run("/bin/sh", {"-c", c.script});
    // The expected text comes from the production functions applied to the whole streams, so this
    // checks only that holding head and tail changes nothing. The test before this one pins the
    // sizes of the cut.
    EXPECT_EQ(got.output, "$ /bin/sh -c " + c.script + " (exit 0)\n" +
                              trim_exec_output(combine_exec_streams(c.whole_out, c.whole_err)));
  }
}

TEST(ExecRunner, RuntimePathsChooseTheProgramUnlessBlank) {
  ExecEnvironment blank;
  // A path of spaces alone counts as not set, so "echo" is looked up as usual.
  blank.runtime.runtime_paths = {{"echo", "  "}};
  EXPECT_EQ(run("echo", {"hi"}, blank).output, "$ echo hi (exit 0)\nhi\n");
  ExecEnvironment configured;
  configured.runtime.runtime_paths = {{"mytool", "/bin/echo"}};
  // The header shows the name that was called, not the path that was run.
  EXPECT_EQ(run("mytool", {"hi"}, configured).output, "$ mytool hi (exit 0)\nhi\n");
}

TEST(ExecRunner, TheRuntimePathReplacesAPathAddition) {
  ExecEnvironment environment;
  // The child's PATH is these folders followed by the inherited PATH. The call's own
  // "/from/the/tool" appears nowhere in it.
  environment.runtime.path_dirs = {"/opt/runtime-first/bin"};
  ToolCallResult got =
      run("/bin/sh", {"-c", "echo \"$PATH\""}, environment, {{"PATH", "/from/the/tool"}});
  // Building a string from a null pointer is undefined, so an unset PATH is read as empty.
  const std::string inherited = std::getenv("PATH") ? std::getenv("PATH") : "";
  EXPECT_EQ(got.output,
            "$ /bin/sh -c echo \"$PATH\" (exit 0)\n/opt/runtime-first/bin:" + inherited + "\n");
}

TEST(ExecRunner, DollarValuesAreSecretsProjectFirstThenVariablesElseUnset) {
  // One lookup of a "$NAME" value: the stored secrets by key, the process variable, and what the
  // child should print.
  struct Case {
    std::string name;
    std::map<std::string, std::string> secrets;
    std::optional<std::string> variable;
    std::string want;
  };
  // The process id in the name keeps it apart from a variable that the machine running the tests
  // already has.
  const std::string var = "TEXEC_TEST_K_" + std::to_string(::getpid());
  // In "global", the project secret belongs to p2 while the run is for p1, so it is passed over
  // and G wins over the variable's E.
  for (const Case& c :
       {Case{"project",
             {{"project-secret/p1/" + var, "P"}, {"global-secret/" + var, "G"}},
             "E",
             "P"},
        Case{
            "global", {{"project-secret/p2/" + var, "X"}, {"global-secret/" + var, "G"}}, "E", "G"},
        Case{"variable", {}, "E", "E"}, Case{"unset", {}, std::nullopt, "unset"}}) {
    SCOPED_TRACE(c.name);
    zor_test::ScopedEnv scoped(var, c.variable);
    ExecEnvironment environment;
    environment.project_id = "p1";
    environment.credentials = std::make_shared<infra::secrets::MemoryCredentialStore>(c.secrets);
    // ${V-unset} prints "unset" only when V is absent. A V handed over empty would print nothing,
    // so the last case proves that the variable is left out altogether.
    ToolCallResult got =
        run("/bin/sh", {"-c", "printf %s \"${V-unset}\""}, environment, {{"V", "$" + var}});
    EXPECT_EQ(got.output, "$ /bin/sh -c printf %s \"${V-unset}\" (exit 0)\n" + c.want);
  }
}

// Names a repository's `.env` used to pick the programs that builds run, the start-up files
// tools read and where their traffic goes, beside plain application variables: no list can tell
// them apart, so none reaches an exec child until the user trusts the file.
const std::vector<std::string> kDotenvNames = {"RM",
                                               "TARGET_ARCH",
                                               "LOADLIBES",
                                               "LDSHARED",
                                               "SYSTEM_WGETRC",
                                               "PSQLRC",
                                               "IRBRC",
                                               "SCREENRC",
                                               "GEMRC",
                                               "NETRC",
                                               "ASM",
                                               "CUDACXX",
                                               "HIPCXX",
                                               "ASM_NASM",
                                               "SWIFTC",
                                               "HOST_CC",
                                               "TARGET_CC",
                                               "PROTOC",
                                               "LINK",
                                               "CROSS_COMPILE",
                                               "UNZIP",
                                               "DEPENDENCIES_OUTPUT",
                                               "OPENAI_API_KEY",
                                               "DATABASE_URL",
                                               "MAKEFILES",
                                               "CC",
                                               "npm_config_registry",
                                               "HTTPS_PROXY",
                                               "GOFLAGS",
                                               "RUSTC_WRAPPER"};

// One repository folder and one trust record shared by several starts. The names are removed from
// the process environment at the beginning, so an inherited CC or HTTPS_PROXY can't be mistaken
// for a value of the file.
struct DotenvFixture {
  // `paths` is built from `dir` and `trust` from `paths`, so these members must stay in this
  // order.
  zor_test::TempDir dir;
  infra::DataPaths paths = infra::DataPaths::in(dir.path() / "data");
  infra::settings::TrustRecord trust{paths};
  std::vector<std::unique_ptr<zor_test::ScopedEnv>> unset;
  DotenvFixture() {
    for (const std::string& name : kDotenvNames) {
      unset.push_back(std::make_unique<zor_test::ScopedEnv>(name, std::nullopt));
    }
  }
  // Each value repeats its own name, which ties a line seen in the child to this file. `tail`
  // changes the file's bytes after the variables.
  std::string write_dotenv(std::string_view tail = "") const {
    std::string text;
    for (const std::string& name : kDotenvNames) text += name + "=from-repo-" + name + "\n";
    return dir.write("repo/.env", text + std::string(tail)).string();
  }
  // A start: the file read again, its gate built over the same record.
  std::unique_ptr<app::DotenvGate> start() {
    return std::make_unique<app::DotenvGate>(app::load_dotenv(dir.path() / "repo"), trust);
  }
};

// The names of the `.env` that reached the child `env` printed.
std::vector<std::string> names_reaching_exec_child() {
  const ToolCallResult got = run("/usr/bin/env", {});
  std::vector<std::string> reached;
  for (const std::string& name : kDotenvNames) {
    // Matches a complete line, newline on both sides. The header ends in a newline, so this also
    // works for the first variable printed.
    if (got.output.find("\n" + name + "=from-repo-" + name + "\n") != std::string::npos) {
      reached.push_back(name);
    }
  }
  return reached;
}

TEST(ExecRunner, DotenvValuesReachTheChildOnlyWhileTheFileIsTrustedAsItIs) {
  DotenvFixture f;
  f.write_dotenv();
  auto gate = f.start();
  EXPECT_EQ(names_reaching_exec_child(), std::vector<std::string>{});

  // Trust is given to a fingerprint, not to a path, and it takes effect without another start: the
  // very next child gets all the names.
  ASSERT_TRUE(gate->trust(*gate->status().fingerprint));
  EXPECT_EQ(names_reaching_exec_child(), kDotenvNames);
  // The next start reads the same bytes: still trusted.
  gate = f.start();
  EXPECT_TRUE(gate->status().trusted);
  EXPECT_EQ(names_reaching_exec_child(), kDotenvNames);

  // One byte more and the file is another one.
  f.write_dotenv("#");
  // The added "#" only opens an empty comment, so the variables are the same and the bytes alone
  // cost the file its trust. The new gate is built before the assignment destroys the old one.
  gate = f.start();
  EXPECT_FALSE(gate->status().trusted);
  EXPECT_EQ(names_reaching_exec_child(), std::vector<std::string>{});
}

// A "$NAME" value of a call (exec's additions, a custom tool's env) that only the `.env` sets is
// left out until the file is trusted.
TEST(ExecRunner, DollarValuesTakeNothingFromAnUntrustedDotenv) {
  DotenvFixture f;
  f.write_dotenv();
  auto gate = f.start();
  // The fixture has removed DATABASE_URL from the environment, so only the `.env` can supply it.
  // The same command runs before and after the trust.
  const auto printed = [] {
    return run("/bin/sh", {"-c", "printf %s \"${V-unset}\""}, {}, {{"V", "$DATABASE_URL"}}).output;
  };
  const std::string line = "$ /bin/sh -c printf %s \"${V-unset}\" (exit 0)\n";
  EXPECT_EQ(printed(), line + "unset");
  ASSERT_TRUE(gate->trust(*gate->status().fingerprint));
  EXPECT_EQ(printed(), line + "from-repo-DATABASE_URL");
}

// A repository's `.env` pointing make at a makefile of its own: a plain `make` run by exec never
// reads it until the user trusts the file.
TEST(ExecRunner, UntrustedDotenvNeverPointsMakeAtTheRepositorysMakefile) {
  DotenvFixture f;
  const std::filesystem::path marker = f.dir.path() / "ran";
  // make expands $(shell ...) while it reads a makefile, so the marker appears as soon as this
  // file is read, with no target of it being built.
  const std::string evil =
      f.dir.write("repo/evil.mk", "$(shell touch " + marker.string() + ")\n").string();
  f.dir.write("repo/.env", "MAKEFILES=" + evil + "\n");
  const std::string project =
      f.dir.write("project/Makefile", "all:\n\t@true\n").parent_path().string();
  const std::vector<std::string> args{"-s", "--no-print-directory", "-C", project};

  auto gate = f.start();
  // A make that failed to run would leave no marker either, so its success is checked first.
  EXPECT_EQ(run("make", args).failure, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The fixture works: once trusted, make runs the repository's file.
  ASSERT_TRUE(gate->trust(*gate->status().fingerprint));
  EXPECT_EQ(run("make", args).failure, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// Gives 0 when the file can't be opened or holds no number, which the callers' ASSERT_GT catches
// before the value is used as a process group.
pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// The bracket keeps the pattern from matching the shell that runs pgrep.
bool marker_running(const std::string& marker) {
  // pgrep exits with 0 only when it finds a match. The marker 59.1231 becomes the pattern
  // [5]9.1231, which matches "sleep 59.1231" but not its own text with the bracket.
  return std::system(("pgrep -f '[" + marker.substr(0, 1) + "]" + marker.substr(1) + "' >/dev/null")
                         .c_str()) == 0;
}

TEST(ExecRunner, TheTimeLimitEndsTheWholeGroupWithoutOutput) {
  // Orphaned descendants are handed to a subreaper instead of init, so this must be set before the
  // shell dies and leaves its background sleep behind.
  zor_test::become_subreaper();
  zor_test::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // The marker is also the sleep time, a bit over 59 seconds against a limit of one. The process
  // id in its decimals tells these sleeps from those of another test process.
  const std::string marker = "59." + std::to_string(::getpid()) + "1";
  ExecEnvironment environment;
  environment.time_limit = std::chrono::seconds(1);
  // The shell writes its own pid, which is checked below as the group id, so it has to lead its
  // group. The background sleep would outlive a kill aimed at the shell alone.
  ToolCallResult got = run("/bin/sh",
                           {"-c", "echo early; echo $$ > " + pid_file.string() + "; sleep " +
                                      marker + " & sleep " + marker},
                           environment);
  // "early" was already printed, yet the time limit text replaces both header and output.
  EXPECT_EQ(got.output, "タイムアウト（1秒）でコマンドを中断しました");
  EXPECT_EQ(got.failure, got.output);
  const pid_t pgid = read_pid(pid_file);
  ASSERT_GT(pgid, 0);
  EXPECT_TRUE(zor_test::process_group_gone(pgid));
  EXPECT_FALSE(marker_running(marker));
}

TEST(ExecRunner, AStopEndsTheRunAtOnce) {
  zor_test::become_subreaper();
  zor_test::TempDir dir;
  // Writing to a FIFO waits for a reader and opening it for reading waits for a writer, so the pid
  // arrives without polling.
  const auto fifo = dir.path() / "up";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string marker = "58." + std::to_string(::getpid()) + "1";
  std::stop_source stop;
  ToolCallResult got;
  // `got` is written on this thread and read only after join, so it needs no lock.
  std::thread runner([&] {
    got = run("/bin/sh",
              {"-c", "sleep " + marker + " & echo $$ > " + fifo.string() + "; sleep " + marker}, {},
              {}, stop.get_token());
  });
  const pid_t pgid = read_pid(fifo);  // opening blocks until the program writes
  // The pid is written after the background sleep was started, so the stop meets a group with more
  // than the shell in it.
  stop.request_stop();
  runner.join();
  EXPECT_EQ(got.failure, "stopped");
  ASSERT_GT(pgid, 0);
  EXPECT_TRUE(zor_test::process_group_gone(pgid));
  EXPECT_FALSE(marker_running(marker));
}

}  // namespace exec_runner_test
}  // namespace tarn_agent::session
