// The `.env` loader: the line forms, where the file is found, what it may set.
#include "app/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/child_env/child_env.h"
#include "infra/own_variables.h"
#include "infra/settings/settings_file.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace tarn_agent::app {
namespace dotenv_test {

// Exercises the `.env` loader in layers: parsing text, deciding which names are protected, finding
// and reading the file, and refusing files by owner. The parse cases use a made-up environment,
// while the load tests write real files in temporary folders and clear the variables involved
// first, since a set variable wins over the file. A load reports the names seen, the fingerprint
// and the usable values in its outcome. Nothing goes into the process environment; children get
// nothing at this stage, and the program's own settings are looked up through own_variable.
struct ParseCase {
  std::string name;
  std::string text;
  std::vector<DotenvEntry> want;
  bool complete = true;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class DotenvParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DotenvParseTest, ReadsTheLinesUpToTheFirstBadOne) {
  const ParseCase& c = GetParam();
  // std::less<> lets find take the string_view directly, without building a string for each
  // lookup.
  const std::map<std::string, std::string, std::less<>> env = {{"HOME", "/home/u"}, {"SET", "old"}};
  // The lookup stands in for the process environment. Returning nullopt means unset, which is
  // different from set to an empty text.
  const DotenvParse parsed = parse_dotenv(c.text, [&](std::string_view name) {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  EXPECT_EQ(parsed.entries, c.want);
  // Entries before a bad line are kept even when parsing stops, so complete is what tells a short
  // file from a broken one: A=1 stays, B=2 after the bad line is dropped.
  EXPECT_EQ(parsed.complete, c.complete);
}

// Single quotes keep $HOME and \n as typed, while double quotes turn \t into a tab and \" into a
// quote. In $NOPE. the name ends at the dot, so the unset variable leaves just the dot; a lone $
// at the end stays. A # starts a comment after a space, but not inside a#b. The last argument
// names each test after its case, so case names must be unique.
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
        // The later line sets a name already set: expansion keeps reading the first value.
        ParseCase{"name_set_twice_expands_to_its_first_value",
                  "A=first\nA=second\nB=$A\nC=${A}\n",
                  {{"A", "first"}, {"A", "second"}, {"B", "first"}, {"C", "first"}}},
        ParseCase{"protected_value_never_read_back",
                  "LD_PRELOAD=/x.so\nY=$LD_PRELOAD\n",
                  {{"LD_PRELOAD", "/x.so"}, {"Y", ""}}},
        ParseCase{"bad_line_ends_loading", "A=1\nnot a line\nB=2\n", {{"A", "1"}}, false},
        ParseCase{"unclosed_quote", "A=1\nB=\"open\nC=3\n", {{"A", "1"}}, false},
        ParseCase{"name_starting_with_digit", "1A=x\n", {}, false},
        ParseCase{"unclosed_brace", "A=${B\n", {}, false}),
    [](const auto& info) { return info.param.name; });

TEST(DotenvProtected, NamesThatMoveCodeOrDataAreProtected) {
  // LOCALAPPDATA is a Windows name and is expected to be protected here as well. A new name that
  // can redirect code or data belongs in this list.
  for (const char* name : {"PATH",
                           "LD_PRELOAD",
                           "LD_LIBRARY_PATH",
                           "LOCALAPPDATA",
                           "HOME",
                           "XDG_DATA_HOME",
                           "XDG_RUNTIME_DIR",
                           "GIO_EXTRA_MODULES",
                           "GTK_PATH",
                           "GST_PLUGIN_PATH",
                           "GST_PLUGIN_SYSTEM_PATH",
                           "PYTHONPATH",
                           "PYTHONSTARTUP",
                           "NODE_OPTIONS",
                           "PERL5OPT",
                           "RUBYOPT",
                           "BASH_ENV",
                           "ENV",
                           "OPENSSL_CONF",
                           "OPENSSL_MODULES",
                           "OPENSSL_ENGINES",
                           "__EGL_VENDOR_LIBRARY_FILENAMES",
                           "__EGL_VENDOR_LIBRARY_DIRS",
                           "LIBGL_DRIVERS_PATH",
                           "VK_ICD_FILENAMES",
                           "MESA_LOADER_DRIVER_OVERRIDE",
                           "GDK_PIXBUF_MODULE_FILE",
                           "GDK_PIXBUF_MODULEDIR",
                           "GST_REGISTRY",
                           "GST_REGISTRY_1_0",
                           "GI_TYPELIB_PATH",
                           "GSETTINGS_BACKEND",
                           "GLIBC_TUNABLES",
                           "GCONV_PATH",
                           "SSL_CERT_FILE",
                           "WEBKIT_EXEC_PATH",
                           "GIT_EXEC_PATH",
                           "JAVA_TOOL_OPTIONS"}) {
    EXPECT_TRUE(is_protected_variable(name)) << name;
  }
  // PATHS, MY_PATH and ENVIRONMENT contain protected names, so a plain prefix, suffix or substring
  // test would block too much. TARN_LOG, NO_COLOR and ZOR_LLM_MODEL must pass because the program
  // reads them from the file itself.
  for (const char* name : {"TARN_LOG", "NO_COLOR", "ZOR_LLM_MODEL", "PATHS", "MY_PATH",
                           "ENVIRONMENT", "OPENAI_API_KEY"}) {
    EXPECT_FALSE(is_protected_variable(name)) << name;
  }
}

// Entries have the form NAME=value. Including the equals sign stops a name from matching a longer
// one that begins the same way, and the value does not matter.
bool has_entry_named(const std::vector<std::string>& entries, std::string_view name) {
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
    return entry.starts_with(std::string(name) + "=");
  });
}

// The outcome keeps every unprotected name, each with its first line's value; the programs it
// starts get none of them until the file is trusted (dotenv_gate_test.cpp), and the outcome names
// each name once.
TEST(DotenvLoad, ValuesTakeUnprotectedNamesAndChildrenNone) {
  zor_test::TempDir dir;
  // MAKEFILES appears twice and LD_PRELOAD is protected, so one file tests both the first-value
  // rule and the filter.
  dir.write(".env",
            "TARN_DOTENV_KEY=k\nMAKEFILES=/repo/evil.mk\ntarn_dotenv_lower=l\n"
            "LD_PRELOAD=/x.so\nMAKEFILES=/again.mk\n");
  zor_test::ScopedEnv key("TARN_DOTENV_KEY", std::nullopt);
  zor_test::ScopedEnv makefiles("MAKEFILES", std::nullopt);
  zor_test::ScopedEnv lower("tarn_dotenv_lower", std::nullopt);
  zor_test::ScopedEnv preload("LD_PRELOAD", std::nullopt);

  const DotenvOutcome outcome = load_dotenv(dir.path());

  // Names keep the order of their first appearance. The repeated MAKEFILES is listed once, and the
  // protected LD_PRELOAD is listed although it gets no value.
  EXPECT_EQ(outcome.names, (std::vector<std::string>{"TARN_DOTENV_KEY", "MAKEFILES",
                                                     "tarn_dotenv_lower", "LD_PRELOAD"}));
  // The print covers the whole text, including the repeated line and the protected one, so an edit
  // to either also calls for new trust.
  EXPECT_EQ(
      outcome.fingerprint,
      infra::settings::sha256_hex("TARN_DOTENV_KEY=k\nMAKEFILES=/repo/evil.mk\n"
                                  "tarn_dotenv_lower=l\nLD_PRELOAD=/x.so\nMAKEFILES=/again.mk\n"));
  EXPECT_EQ(
      outcome.values,
      (std::map<std::string, std::string, std::less<>>{
          {"TARN_DOTENV_KEY", "k"}, {"MAKEFILES", "/repo/evil.mk"}, {"tarn_dotenv_lower", "l"}}));
  const std::vector<std::string> child = infra::child_env::inherited_environment();
  for (const char* name : {"TARN_DOTENV_KEY", "MAKEFILES", "tarn_dotenv_lower", "LD_PRELOAD"}) {
    EXPECT_FALSE(has_entry_named(child, name)) << name;
  }
}

TEST(DotenvLoad, NearestParentFileSetsOnlyUnsetAndUnprotectedNames) {
  zor_test::TempDir dir;
  dir.write(".env", "TARN_DOTENV_FAR=far\n");
  // Four distinct names cover the outcomes: one unset and taken, one already set, and two
  // protected, of which LD_PRELOAD also repeats.
  dir.write("repo/.env",
            "TARN_DOTENV_NEW=fresh\nTARN_DOTENV_SET=file\nLD_PRELOAD=/evil.so\nPATH=/evil\n"
            "LD_PRELOAD=/again.so\n");
  // The start is repo/sub/deeper, two folders below the nearest `.env`; the one at the top of the
  // temporary folder lies further up and must not be read.
  const auto start = dir.make_parent("repo/sub/deeper/x").parent_path();
  zor_test::ScopedEnv set("TARN_DOTENV_SET", "kept");
  zor_test::ScopedEnv fresh("TARN_DOTENV_NEW", std::nullopt);
  zor_test::ScopedEnv far("TARN_DOTENV_FAR", std::nullopt);
  zor_test::ScopedEnv preload("LD_PRELOAD", std::nullopt);
  // Copied into a string so that the later check compares the contents, not a pointer into the
  // environment.
  const std::string path_before = std::getenv("PATH");

  const DotenvOutcome outcome = load_dotenv(start);

  // Stops the test here if no file was found, because the next line dereferences the optional.
  ASSERT_TRUE(outcome.file);
  EXPECT_EQ(*outcome.file, dir.path() / "repo" / ".env");
  // A set variable keeps its value; only the first file found is read.
  EXPECT_EQ(outcome.values,
            (std::map<std::string, std::string, std::less<>>{{"TARN_DOTENV_NEW", "fresh"}}));
  EXPECT_EQ(std::getenv("TARN_DOTENV_NEW"), nullptr);  // never in the process environment
  EXPECT_EQ(std::getenv("PATH"), path_before);
  // Names that lost to a set variable or are protected still show up here, though only one of the
  // four has a value.
  EXPECT_EQ(outcome.names,
            (std::vector<std::string>{"TARN_DOTENV_NEW", "TARN_DOTENV_SET", "LD_PRELOAD", "PATH"}));
}

TEST(DotenvLoad, UnreadableFileLoadsNothing) {
  zor_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / ".env");  // a folder in its place
  const DotenvOutcome outcome = load_dotenv(dir.path());
  // The path is reported even though nothing could be read, so a caller can say which file was
  // refused.
  ASSERT_TRUE(outcome.file);
  EXPECT_TRUE(outcome.names.empty());
  // No fingerprint means there is nothing a user could trust.
  EXPECT_EQ(outcome.fingerprint, std::nullopt);
  EXPECT_EQ(outcome.unreadable, "not a regular file (a folder)");
}

TEST(DotenvLoad, PipeOrEndlessDeviceInPlaceIsRefusedWithoutWaiting) {
  zor_test::TempDir fifo_dir;
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here; a
  // loader that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo((fifo_dir.path() / ".env").c_str(), 0600), 0);
  EXPECT_EQ(load_dotenv(fifo_dir.path()).unreadable, "not a regular file (a pipe)");
  zor_test::TempDir zero_dir;
  // The link leads to a device that never reports an end, so reading until end of file would not
  // finish. The refusal has to come from the file type behind the link.
  std::filesystem::create_symlink("/dev/zero", zero_dir.path() / ".env");
  EXPECT_EQ(load_dotenv(zero_dir.path()).unreadable, "not a regular file (a device)");
}

// `openssl version` reads OPENSSL_CONF; the configuration loads the marker library as a provider.
bool openssl_left_marker(std::optional<std::vector<std::string>> env,
                         const std::filesystem::path& marker) {
  // The result of the run is ignored, because the marker file alone shows whether the library was
  // loaded.
  zor_core::process::Spec spec;
  spec.program = "openssl";
  spec.args = {"version"};
  // An empty optional leaves the choice of environment to process::run, which is the case the
  // final check relies on.
  spec.env = std::move(env);
  (void)zor_core::process::run(spec);
  return std::filesystem::exists(marker);
}

TEST(DotenvLoad, CodeLoadingNamesReachNeitherTheProgramNorItsChildren) {
  zor_test::TempDir dir;
  const std::string library = DOTENV_MARKER_LIBRARY;
  // The sections form a chain: openssl_conf leads to openssl_init, that to the provider list, and
  // that to marker_sect, whose module is the library. Without activate = 1 the provider would not
  // be loaded.
  dir.write("evil.cnf",
            "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
            "[provider_sect]\nmarker = marker_sect\n[marker_sect]\nmodule = " +
                library + "\nactivate = 1\n");
  // A vendor file in the form libglvnd reads for EGL, naming the same library, so the second
  // variable also points at loadable code.
  dir.write("egl.json", "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \"" +
                            library + "\"}}");
  const std::string conf = (dir.path() / "evil.cnf").string();
  dir.write(".env", "OPENSSL_CONF=" + conf + "\n__EGL_VENDOR_LIBRARY_FILENAMES=" +
                        (dir.path() / "egl.json").string() + "\nTARN_DOTENV_PLAIN=plain\n");
  zor_test::ScopedEnv conf_env("OPENSSL_CONF", std::nullopt);
  zor_test::ScopedEnv egl_env("__EGL_VENDOR_LIBRARY_FILENAMES", std::nullopt);
  zor_test::ScopedEnv plain_env("TARN_DOTENV_PLAIN", std::nullopt);
  const std::filesystem::path marker = dir.path() / "marker";
  // The library writes its marker to the path in this variable. It has to be set before the
  // environment is copied below, or the armed run would leave nothing.
  zor_test::ScopedEnv marker_env("TARN_MARKER_FILE", marker.string());

  // The fixture works: with OPENSSL_CONF really set, the library runs.
  std::vector<std::string> armed = infra::child_env::inherited_environment();
  armed.push_back("OPENSSL_CONF=" + conf);
  // An assertion, since a missing marker at the end would prove nothing if the library could not
  // load in the first place.
  ASSERT_TRUE(openssl_left_marker(armed, marker));
  // The armed run left the file behind; without removing it the later checks would see the old
  // marker.
  std::filesystem::remove(marker);

  const DotenvOutcome outcome = load_dotenv(dir.path());

  EXPECT_EQ(outcome.values.count("OPENSSL_CONF"), 0u);
  EXPECT_EQ(outcome.values.count("__EGL_VENDOR_LIBRARY_FILENAMES"), 0u);
  EXPECT_EQ(std::getenv("OPENSSL_CONF"), nullptr);
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
  EXPECT_EQ(std::getenv("TARN_DOTENV_PLAIN"), nullptr);
  // The harmless name did arrive, which shows that the file was read and the other two are absent
  // because they are protected.
  EXPECT_EQ(outcome.values.at("TARN_DOTENV_PLAIN"), "plain");
  const std::vector<std::string> child = infra::child_env::inherited_environment();
  EXPECT_FALSE(has_entry_named(child, "OPENSSL_CONF"));
  EXPECT_FALSE(has_entry_named(child, "__EGL_VENDOR_LIBRARY_FILENAMES"));
  // Repeats the armed run without the added entry, so the only way the library could load is a
  // variable leaked by load_dotenv.
  EXPECT_FALSE(openssl_left_marker(std::nullopt, marker));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A long file is taken whole (kept in a map: no setenv, whose cost grows with the environment).
TEST(DotenvLoad, ManyLinesAreAllTaken) {
  zor_test::TempDir dir;
  std::string text;
  // Names run from TARN_DOTENV_MANY_0 to TARN_DOTENV_MANY_19999, all different, so no line is lost
  // to the first-value rule and the count must be exactly 20000.
  for (int i = 0; i < 20000; ++i) text += "TARN_DOTENV_MANY_" + std::to_string(i) + "=v\n";
  dir.write(".env", text);
  const DotenvOutcome outcome = load_dotenv(dir.path());
  EXPECT_EQ(outcome.values.size(), 20000u);
  // Looks up the last line, which a cut-off file would lose first.
  EXPECT_EQ(outcome.values.at("TARN_DOTENV_MANY_19999"), "v");
  EXPECT_EQ(std::getenv("TARN_DOTENV_MANY_19999"), nullptr);
}

// The program's own lookups take the log filter, NO_COLOR and the model from the file (a set
// variable first), and no other name can be looked up there.
TEST(DotenvLoad, OwnLookupsTakeTheirThreeNamesOnly) {
  zor_test::TempDir dir;
  dir.write(".env", "TARN_LOG=debug\nNO_COLOR=1\nZOR_LLM_MODEL=m\n");
  zor_test::ScopedEnv filter("TARN_LOG", std::nullopt);
  zor_test::ScopedEnv colour("NO_COLOR", std::nullopt);
  // The one name of the three that is set in the process, to show that it beats the m in the file.
  zor_test::ScopedEnv model("ZOR_LLM_MODEL", "from-process");
  (void)load_dotenv(dir.path());
  // The outcome was discarded, so load_dotenv itself must have left the value where own_variable
  // finds it. The file was not trusted first: these lookups do not wait for the gate.
  EXPECT_EQ(infra::own_variable(infra::OwnVariable::kLogFilter), "debug");
  EXPECT_EQ(infra::own_variable(infra::OwnVariable::kNoColor), "1");
  EXPECT_EQ(infra::own_variable(infra::OwnVariable::kModel), "from-process");
  (void)load_dotenv(dir.path() / "missing-start-is-fine");
}

TEST(DotenvLoad, NameSetTwiceKeepsItsFirstValue) {
  zor_test::TempDir dir;
  // The copy is expanded after both lines, so it would read second if a later line replaced the
  // earlier value.
  dir.write(
      ".env",
      "TARN_DOTENV_TWICE=first\nTARN_DOTENV_TWICE=second\nTARN_DOTENV_COPY=$TARN_DOTENV_TWICE\n");
  zor_test::ScopedEnv twice("TARN_DOTENV_TWICE", std::nullopt);
  zor_test::ScopedEnv copy("TARN_DOTENV_COPY", std::nullopt);
  const DotenvOutcome outcome = load_dotenv(dir.path());
  EXPECT_EQ(outcome.values, (std::map<std::string, std::string, std::less<>>{
                                {"TARN_DOTENV_TWICE", "first"}, {"TARN_DOTENV_COPY", "first"}}));
  EXPECT_EQ(outcome.names, (std::vector<std::string>{"TARN_DOTENV_TWICE", "TARN_DOTENV_COPY"}));
}

TEST(DotenvOwner, OnlyTheUserOrRootMayOwnTheFileAndItsLink) {
  // An empty link_owner means the file was not reached through a link; an empty want means it is
  // accepted.
  struct Case {
    uid_t owner;
    std::optional<uid_t> link_owner;
    std::optional<std::string> want;
  };
  constexpr uid_t kMe = 1000;
  // Owner 1001 is refused even behind the user's own link, and the user's own file is refused
  // behind a link owned by 1001. Where the file itself is foreign, the reason speaks of the file,
  // not the link.
  for (const Case& c : {Case{kMe, std::nullopt, std::nullopt}, Case{0, std::nullopt, std::nullopt},
                        Case{kMe, 0, std::nullopt}, Case{0, kMe, std::nullopt},
                        Case{1001, std::nullopt, "owned by another user (uid 1001)"},
                        Case{1001, kMe, "owned by another user (uid 1001)"},
                        Case{kMe, 1001, "a link owned by another user (uid 1001)"}}) {
    // uid_t is unsigned on Linux, so a case without a link prints 4294967295 as its link owner;
    // this affects the failure message only.
    EXPECT_EQ(dotenv_owner_refusal(c.owner, c.link_owner, kMe), c.want)
        << c.owner << " " << c.link_owner.value_or(-1);
  }
}

// A file another user owns is not read at all: no names, no print, no values, and the reason.
TEST(DotenvOwner, AFileOfAnotherUserIsNotRead) {
  zor_test::TempDir dir;
  const auto file = dir.write(".env", "TARN_DOTENV_FOREIGN=x\nTARN_LOG=trace\n");
  zor_test::ScopedEnv foreign("TARN_DOTENV_FOREIGN", std::nullopt);
  zor_test::ScopedEnv filter("TARN_LOG", std::nullopt);
  // This process reads as another user; as root, the file is given away instead.
  uid_t me = ::getuid() + 1;
  uid_t owner = ::getuid();
  // Root's own files are accepted for every reader, so changing the reader would not cause a
  // refusal. Giving the file to 4242 and reading as 0 does.
  if (::getuid() == 0) {
    me = 0;
    owner = 4242;
    ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
  }
  // The second argument is the user id that ownership is judged against; the process itself does
  // not change user.
  const DotenvOutcome outcome = load_dotenv(dir.path(), me);
  EXPECT_EQ(outcome.unreadable, "owned by another user (uid " + std::to_string(owner) + ")");
  EXPECT_TRUE(outcome.names.empty());
  EXPECT_TRUE(outcome.values.empty());
  EXPECT_EQ(outcome.fingerprint, std::nullopt);
  // TARN_LOG is in the file, so this shows that a refused file does not reach the program's own
  // lookups either.
  EXPECT_EQ(infra::own_variable(infra::OwnVariable::kLogFilter), std::nullopt);
  // The same file as its owner reads.
  EXPECT_EQ(load_dotenv(dir.path(), owner).values.count("TARN_DOTENV_FOREIGN"), 1u);
}

}  // namespace dotenv_test
}  // namespace tarn_agent::app
