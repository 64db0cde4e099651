/*
 * Checks the parts from which a turn's context is put together: the provisional title, the skills,
 * the AGENTS.md text, the working folder and the path policy that limits the file tools. Pure
 * functions are tested on values alone, while the rest run on a real folder tree and store from
 * the session fixture. The policy tests place the program's data folder inside an allowed work
 * root and then resolve paths or run the writing tools against it, so a refusal there can come
 * only from the protection of that folder. The AGENTS.md tests also check the log, since most
 * failures give the same empty result and differ only in the line logged.
 */
#include "session/turn_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "infra/data_paths.h"
#include "infra/file_locations.h"
#include "session_fixture.h"
#include "store/conversations.h"
#include "store/projects.h"
#include "support/log_capture.h"
#include "tools/files.h"

namespace tarn_agent::session {
namespace turn_context_test {

namespace fs = std::filesystem;
using testing::SessionFixture;

struct TitleCase {
  // Becomes part of the test's name, so gtest needs it to be unique and made of letters, digits
  // and underscores.
  std::string name;
  std::string input;
  std::string want;
};
// gtest finds this by argument lookup and shows the case's name in a failure, in place of the
// struct's raw bytes.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class ProvisionalTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ProvisionalTitle, IsTheTrimmedFirstLineCutTo40Characters) {
  EXPECT_EQ(provisional_title(GetParam().input), GetParam().want);
}

// The order of steps matters. The first line is taken before trimming, so "\nabc" has an empty
// first line and gives "(untitled)", not "abc". Trimming comes before the cut: 39 letters, a space
// and "b" make 41 characters, and cutting at 40 leaves the space at the end.
INSTANTIATE_TEST_SUITE_P(
    TurnContext, ProvisionalTitle,
    ::testing::Values(TitleCase{"LeadingLineFeed", "\nabc", "(untitled)"},
                      TitleCase{"Empty", "", "(untitled)"},
                      TitleCase{"Trimmed", "  Hello world  \r\nx", "Hello world"},
                      TitleCase{"IdeographicSpaceIsWhite", "\u3000題名\u3000", "題名"},
                      TitleCase{"FiftyCharacters", std::string(50, 'a'), std::string(40, 'a')},
                      TitleCase{"JapaneseCountsCharacters",
                                [] {
                                  // Each of these characters takes 3 bytes in UTF-8, so 45 of them
                                  // are 135 bytes. A limit counted in bytes would keep only 13
                                  // whole characters.
                                  std::string s;
                                  for (int i = 0; i < 45; ++i) s += "あ";
                                  return s;
                                }(),
                                [] {
                                  // 40 characters are kept, which is 120 bytes.
                                  std::string s;
                                  for (int i = 0; i < 40; ++i) s += "あ";
                                  return s;
                                }()},
                      TitleCase{"CutAfterTrimMayEndInSpace", std::string(39, 'a') + " b",
                                std::string(39, 'a') + " "}),
    [](const auto& info) { return info.param.name; });

TEST(TurnContext, ProjectSkillsHideGlobalSkillsOfTheSameName) {
  using zor_core::agent::SkillEntry;
  std::vector<SkillEntry> global = {{"a", "global a", "/g/a", std::nullopt},
                                    {"b", "global b", "/g/b", std::nullopt}};
  // "b" hides the global skill of that name. "B" differs only in case and counts as another name,
  // so both project entries stay.
  std::vector<SkillEntry> project = {{"b", "project b", "/p/b", std::nullopt},
                                     {"B", "case", "/p/B", std::nullopt}};
  auto merged = merge_skills(global, project);
  ASSERT_EQ(merged.size(), 3u);
  // Project skills come first in their own order, followed by the global ones that are not hidden:
  // two plus one makes 3 of the 4 entries.
  EXPECT_EQ(merged[0].description, "project b");
  EXPECT_EQ(merged[1].name, "B");
  EXPECT_EQ(merged[2].description, "global a");
}

TEST(TurnContext, MessageToChatKeepsRoleAndTextOnly) {
  zor_core::store::Message message;
  message.author = zor_core::store::Author::kAssistant;
  message.text = "答え";
  message.model = "m";
  auto chat = message_to_chat(message);
  EXPECT_EQ(chat.role, zor_core::llm::Role::kAssistant);
  EXPECT_EQ(chat.content, "答え");
  EXPECT_TRUE(chat.tool_calls.empty());
  EXPECT_FALSE(chat.tool_call_id.has_value());
}

TEST(TurnContext, VerbatimPrefixIsAnOrdinaryNameOnLinux) {
  EXPECT_EQ(strip_verbatim_prefix("/work"), "/work");
  // On Linux the backslash is an ordinary character in file names, so the Windows prefix must stay
  // in the text.
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\work)"), R"(\\?\C:\work)");
  // The byte 0xFF is not valid UTF-8. It comes back as the replacement character U+FFFD, whose
  // three bytes are EF BF BD, so the result is valid text even for such a path.
  EXPECT_EQ(strip_verbatim_prefix(fs::path(std::string("/a\xff"))), "/a\xEF\xBF\xBD");
}

class TurnContextTree : public SessionFixture {
 protected:
  // Makes a new project rooted at `root` and a conversation in it, and returns the conversation's
  // id. The fixture's own `conv_id_` serves as the conversation without a project.
  std::string add_project_conversation(const fs::path& root) {
    auto project = zor_core::store::insert_project(*store_, "p", root.string());
    EXPECT_TRUE(project.has_value());
    auto conv = zor_core::store::insert_conversation(*store_, "pc", project.value().id);
    EXPECT_TRUE(conv.has_value());
    return conv.value().id;
  }
};

TEST_F(TurnContextTree, SessionCwdEntryWinsOverTheProjectEvenWhenGone) {
  // `make_parent` is given a path inside the folder, so the parent of what it returns is the
  // project's root.
  const fs::path root = dir_.make_parent("proj/x").parent_path();
  const std::string conv = add_project_conversation(root);
  EXPECT_EQ(resolve_session_cwd(state_.sessions, paths_, state_.settings, *store_, conv), root);
  // The entry is used as it stands: a folder that does not exist is neither checked nor replaced
  // by the project's root.
  state_.sessions.set_cwd(conv, "/no/such/folder");
  EXPECT_EQ(resolve_session_cwd(state_.sessions, paths_, state_.settings, *store_, conv),
            fs::path("/no/such/folder"));
  EXPECT_EQ(resolve_turn_cwd(state_.sessions, *store_, conv, {}), fs::path("/no/such/folder"));
}

TEST_F(TurnContextTree, FirstExistingWorkRootIsTheCanonicalCwd) {
  const fs::path work = dir_.make_parent("work/x").parent_path();
  fs::create_symlink(work, dir_.path() / "link");
  infra::settings::Settings settings;
  // The missing root is skipped and the link is resolved, so the expected folder is the link's
  // target in canonical form, not the path in the settings.
  settings.work_roots = {(dir_.path() / "missing").string(), (dir_.path() / "link").string()};
  EXPECT_EQ(resolve_turn_cwd(state_.sessions, *store_, conv_id_, settings), fs::canonical(work));
  // `resolve_session_cwd` reads the state's settings, whereas `resolve_turn_cwd` takes them as an
  // argument, so the state needs the same roots before the two can agree.
  state_.settings.replace(settings);
  EXPECT_EQ(resolve_session_cwd(state_.sessions, paths_, state_.settings, *store_, conv_id_),
            fs::canonical(work));
  settings.work_roots = {(dir_.path() / "missing").string()};
  // When no listed root exists there is no working folder at all, rather than the first missing
  // one.
  EXPECT_EQ(resolve_turn_cwd(state_.sessions, *store_, conv_id_, settings), std::nullopt);
}

TEST_F(TurnContextTree, VaultSettingsFileAndDataFolderStayDeniedInsideAnAllowedRoot) {
  // Made canonical because the policy's allowed roots are compared with it below; the temp folder
  // itself may lie behind a link.
  const fs::path root = fs::canonical(dir_.path()) / "root";
  dir_.write("root/data/vault/settings.json", "{}");
  dir_.write("root/data/workspace/notes.txt", "");
  dir_.write("root/work/vault/settings.json", "{}");
  const auto standard = infra::DataPaths::in(root / "data");
  // A working folder's vault: the data folder, with the standard vault and the trust records,
  // is denied as well.
  const auto working = infra::DataPaths::with_vault(root / "data", root / "work" / "vault");
  infra::settings::Settings settings;
  // A single work root holds both vaults and the data folder, so a refusal below cannot mean that
  // the path lies outside the allowed roots.
  settings.work_roots = {root.string()};
  for (const auto& paths : {standard, working}) {
    SCOPED_TRACE(paths.vault_dir());
    auto policy = build_path_policy(paths, settings);
    ASSERT_EQ(policy.allowed_roots.size(), 1u);
    EXPECT_EQ(policy.allowed_roots[0], root);
    // For the standard paths the first two entries are the same file; for the working folder's
    // vault they are two different files, and both must be denied. AGENTS.md and `data/tasks` do
    // not exist, so paths not made yet are covered too.
    for (const fs::path& path : {paths.settings_json_path(), root / "data/vault/settings.json",
                                 paths.vault_dir() / "AGENTS.md", root / "data/tasks"}) {
      SCOPED_TRACE(path);
      auto resolved = zor_core::tools::resolve_new_tool_path(policy, path);
      ASSERT_FALSE(resolved);
      // The reason is checked as well: a refusal on other grounds would not show that the path is
      // protected.
      EXPECT_EQ(resolved.error(), zor_core::tools::PathRefusal::kProtected);
    }
    // The data folder's workspace is the initial project's folder, the user's own.
    auto workspace = zor_core::tools::resolve_tool_path(policy, root / "data/workspace/notes.txt");
    ASSERT_TRUE(workspace);
    EXPECT_EQ(*workspace, root / "data/workspace/notes.txt");
  }
}

// A user who adds the home folder as a work root holds the data folder inside it. The agent's
// writers must not reach any of the program's files there, also those the program makes later.
struct DataFolderCase {
  std::string name;
  std::string path;  // under the data folder
  bool folder;       // create_dir, else write_file
};
void PrintTo(const DataFolderCase& c, std::ostream* os) { *os << c.name; }

class DataFolderTree : public TurnContextTree {
 protected:
  // Canonical, so that targets built from it have the same form as the policy's resolved root.
  fs::path home() const { return fs::canonical(dir_.path()) / "home"; }
  infra::settings::Settings home_as_work_root() const {
    infra::settings::Settings settings;
    settings.work_roots = {home().string()};
    return settings;
  }
  // Calls the real tools with JSON arguments, so the policy is tested through the code that
  // writes, not only through path resolution.
  static zor_core::tools::ToolResult<std::string> make(const zor_core::tools::PathPolicy& policy,
                                                       const fs::path& target, bool folder) {
    if (folder) {
      return zor_core::tools::create_dir_run(policy,
                                             nlohmann::json{{"path", target.string()}}.dump());
    }
    return zor_core::tools::write_file_run(
        policy, nlohmann::json{{"path", target.string()}, {"content", "x"}}.dump());
  }
  // The full text of the protected refusal. Comparing with it tells this refusal apart from other
  // tool errors, such as a missing parent folder.
  static std::string refused() {
    return std::string(zor_core::tools::refusal_text(zor_core::tools::PathRefusal::kProtected));
  }
};

// The fixture already derives from gtest's `Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class DataFolderDenied : public DataFolderTree,
                         public ::testing::WithParamInterface<DataFolderCase> {};

TEST_P(DataFolderDenied, WritersAreRefusedThereWhetherThePathExistsOrNot) {
  const DataFolderCase& c = GetParam();
  const std::string data = "home/.local/share/ai.tarnagent.desktop/";
  // Fills the data folder with entries of several kinds, so that the cases include targets that
  // exist and targets that do not.
  dir_.write(data + "vault/settings.json", "{}");
  dir_.write(data + "vault/project-settings-trust.json", "{}");
  dir_.write(data + "help.db", "help");
  dir_.write(data + "tasks/01J00000000000000000000000/task.txt", "");
  dir_.write(data + "webview/cookies", "c");
  dir_.write(data + "ai.tarnagent.desktop-1a2b.lock", "");
  dir_.write(data + "workspace/keep", "");
  const fs::path folder = home() / ".local/share/ai.tarnagent.desktop";
  const auto policy = build_path_policy(infra::DataPaths::in(folder), home_as_work_root());
  const fs::path target = folder / c.path;
  // Taken before the tool runs: a refusal must neither create a missing target nor remove an
  // existing one.
  const bool existed = fs::exists(target);
  // Gives an empty string for a target that does not exist, so the same comparison before and
  // after works for each case.
  auto content = [&] {
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = content();

  auto done = make(policy, target, c.folder);

  ASSERT_FALSE(done.has_value()) << *done;
  // Existing and missing targets must give the same text.
  EXPECT_EQ(done.error().text, refused());
  EXPECT_EQ(fs::exists(target), existed);
  EXPECT_EQ(content(), before);
  // The rest of the home folder and the data folder's workspace stay writable.
  EXPECT_TRUE(make(policy, home() / ".local/share/other", true).has_value());
  EXPECT_TRUE(make(policy, folder / "workspace/notes.txt", false).has_value());
}

// The two task ids differ in the last digit: the one ending in 0 is made by the test, the one
// ending in 1 is not. So the first case adds a folder inside an existing task and the second tries
// to make a new task.
INSTANTIATE_TEST_SUITE_P(
    TurnContext, DataFolderDenied,
    ::testing::Values(
        DataFolderCase{"task_settings_folder", "tasks/01J00000000000000000000000/.tarn-agent",
                       true},
        DataFolderCase{"new_task_folder", "tasks/01J00000000000000000000001", true},
        DataFolderCase{"help_db", "help.db", false},
        DataFolderCase{"runtime_not_made_yet", "runtime", true},
        DataFolderCase{"logs_not_made_yet", "logs", true},
        DataFolderCase{"webview_data", "webview/cookies", false},
        DataFolderCase{"project_trust_records", "vault/project-settings-trust.json", false},
        DataFolderCase{"an_entry_the_program_made", "ai.tarnagent.desktop-1a2b.lock", false}),
    [](const auto& info) { return info.param.name; });

// Beside a working folder's vault the standard data folder may not exist at all: making it, and
// so placing the trust records or task settings there, is refused as well.
TEST_F(DataFolderTree, AStandardDataFolderNotMadeYetIsDeniedToo) {
  dir_.write("home/repo/vault/zor.db", "");
  // Creates `.local/share` but not the data folder, so the refusal cannot be put down to a missing
  // parent.
  dir_.write("home/.local/share/x", "");
  const fs::path folder = home() / ".local/share/ai.tarnagent.desktop";
  // The vault in use lies in the repository, yet the separate data folder must be protected by its
  // path alone, as there is nothing on disk to recognise.
  const auto policy = build_path_policy(infra::DataPaths::with_vault(folder, home() / "repo/vault"),
                                        home_as_work_root());
  auto done = make(policy, folder, true);
  ASSERT_FALSE(done.has_value()) << *done;
  EXPECT_EQ(done.error().text, refused());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(TurnContextTree, ProjectSkillsComeFromTheProjectsSkillsFolder) {
  const fs::path root = dir_.make_parent("proj/x").parent_path();
  dir_.write("proj/.tarn-agent/skills/s1/SKILL.md", "---\nname: s1\ndescription: one\n---\nbody\n");
  const std::string conv = add_project_conversation(root);
  auto skills = conversation_skills(*store_, conv);
  ASSERT_EQ(skills.size(), 1u);
  EXPECT_EQ(skills[0].name, "s1");
  // A conversation without a project has no skills folder to read and gives an empty list, not an
  // error.
  EXPECT_TRUE(conversation_skills(*store_, conv_id_).empty());
}

TEST_F(TurnContextTree, BlankAgentsMdLogsItsBytesAndGivesNoText) {
  const fs::path root = dir_.make_parent("proj/x").parent_path();
  // Only white space, including an ideographic space. The bytes are 1 + 1 + 1 + 3 + 1 = 7, the
  // number expected in the log.
  dir_.write("proj/AGENTS.md", "\n \n\u3000\n");
  const std::string conv = add_project_conversation(root);
  zor_test::LogCapture logs;
  EXPECT_EQ(load_project_agents_md(*store_, conv), std::nullopt);
  // The file counts as loaded although it gives no text, so a blank file can be told from a
  // missing one in the log.
  ASSERT_EQ(logs.count(zor_core::log::Level::kInfo, kAgentsMdLoaded), 1u);
  bool found = false;
  for (const auto& event : logs.events()) {
    if (event.message != kAgentsMdLoaded) continue;
    for (const auto& field : event.fields) {
      if (field.name == "bytes") {
        EXPECT_EQ(field.value, "7");
        found = true;
      }
    }
  }
  // Guards against a log line with no `bytes` field, in which case the comparison in the loop
  // would never have run.
  EXPECT_TRUE(found);
}

TEST_F(TurnContextTree, AgentsMdTextIsReturnedUntrimmed) {
  const fs::path root = dir_.make_parent("proj/x").parent_path();
  // The lower-case file name is found as well. The leading spaces and the final line feed must
  // come back unchanged: only the test for blankness looks past white space.
  dir_.write("proj/agents.md", "  rules\n");
  const std::string conv = add_project_conversation(root);
  EXPECT_EQ(load_project_agents_md(*store_, conv), "  rules\n");
}

TEST_F(TurnContextTree, AgentsMdOutcomesLogOneLineEach) {
  zor_test::LogCapture logs;
  // No project means there is nothing to look for, which is logged as skipped. This and a missing
  // file are ordinary outcomes at info level; the failures further down are warnings.
  EXPECT_EQ(load_project_agents_md(*store_, conv_id_), std::nullopt);
  EXPECT_EQ(logs.count(zor_core::log::Level::kInfo, kAgentsMdSkipped), 1u);
  EXPECT_EQ(read_agents_md_context("global", conv_id_, dir_.path() / "none.md"), std::nullopt);
  EXPECT_EQ(logs.count(zor_core::log::Level::kInfo, kAgentsMdNotFound), 1u);
  // These two bytes are not valid UTF-8, so the file is found but cannot be used as text.
  const fs::path bad = dir_.write("bad.md", "\xff\xfe");
  EXPECT_EQ(read_agents_md_context("global", conv_id_, bad), std::nullopt);
  EXPECT_EQ(logs.count(zor_core::log::Level::kWarn, kAgentsMdLoadFailed), 1u);

  const fs::path outside = dir_.write("outside.md", "secret");
  const fs::path root = dir_.make_parent("proj/x").parent_path();
  // The link is inside the project but its target is not. The file is refused because of its path,
  // with a message of its own, and its text does not reach the prompt.
  fs::create_symlink(outside, root / "AGENTS.md");
  EXPECT_EQ(load_project_agents_md(*store_, add_project_conversation(root)), std::nullopt);
  EXPECT_EQ(logs.count(zor_core::log::Level::kWarn, kAgentsMdPathFailed), 1u);
}

// A repository may put a folder, a pipe or a device link where AGENTS.md goes: each is refused
// at once with its reason, and the turn goes on without it.
TEST_F(TurnContextTree, AgentsMdThatIsNoRegularFileIsRefusedWithoutWaiting) {
  fs::create_directories(dir_.path() / "folder.md");
  // Opening a pipe for reading normally blocks until a writer appears, and this one never gets a
  // writer, so a plain open would hang the turn.
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe.md").c_str(), 0600), 0);
  // Reading `/dev/zero` never reaches an end. The link is followed to judge the file, so the
  // expected reason names a device, not a link.
  fs::create_symlink("/dev/zero", dir_.path() / "zero.md");
  for (const auto& [name, error] : {std::pair{"folder.md", "Is a directory"},
                                    std::pair{"pipe.md", "not a regular file (a pipe)"},
                                    std::pair{"zero.md", "not a regular file (a device)"}}) {
    SCOPED_TRACE(name);
    // A new capture for each name, so the count of 1 below belongs to this file alone.
    zor_test::LogCapture logs;
    EXPECT_EQ(read_agents_md_context("global", conv_id_, dir_.path() / name), std::nullopt);
    ASSERT_EQ(logs.count(zor_core::log::Level::kWarn, kAgentsMdLoadFailed), 1u);
    bool named = false;
    for (const auto& event : logs.events()) {
      // Collects over all fields of all events, so the position of the `error` field does not
      // matter, but its value must match the reason exactly.
      for (const auto& field : event.fields) named |= field.name == "error" && field.value == error;
    }
    EXPECT_TRUE(named);
  }
}

}  // namespace turn_context_test
}  // namespace tarn_agent::session
