/*
 * Drives the project commands by name through the fixture and compares the reply or the rejection
 * text with what is left on disk, in the store and in the recorded effects. Tests that need a
 * project make it with create_project, so its folder has a settings file as well as a row in the
 * store. The effects list keeps the order in which sessions are emptied and a project's MCP scope
 * is released, and it grows over a whole test. A refused command is also checked for what it left
 * behind, which is not always nothing.
 */
#include "commands/conversations/project_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "conversation_fixture.h"
#include "infra/mcp/registry.h"
#include "store/conversations.h"
#include "store/projects.h"
#include "store/tasks.h"
#include "support/process_group.h"

namespace tarn_agent::commands::conversations {
namespace project_commands_test {

namespace fs = std::filesystem;
namespace store = zor_core::store;
using nlohmann::json;

// Compared byte for byte: two-space indent and no newline at the end. A change in how the settings
// writer formats its output fails these tests.
constexpr const char* kFreshFile = "{\n  \"schema_version\": 1\n}";

class ProjectCommands : public ConversationCommandsTest {
 protected:
  // A project over a new folder under the temp folder, made through the command.
  json make_project(const std::string& folder) {
    // The folder has to exist first, because create_project refuses a root it cannot open.
    fs::create_directories(dir_.path() / folder);
    return value_of("create_project", {{"name", folder}, {"rootPath", (dir_.path() / folder)}});
  }
  // Only builds the path and does not look at the disk, so it also serves for files that are
  // deleted or not yet made.
  fs::path settings_file(const std::string& folder) const {
    return dir_.path() / folder / ".tarn-agent" / "settings.local.json";
  }
  // A complete tools entry in which only the name varies, so a refusal can only be about the name.
  static json tool(const std::string& name) {
    return {{"name", name},          {"description", ""},     {"skip_approval", false},
            {"path", nullptr},       {"args", json::array()}, {"pass_args", false},
            {"env", json::object()}, {"cwd", nullptr}};
  }
};

// The second round of the loop finds the settings file the first one made, and must leave the same
// bytes. The name keeps its outer spaces.
TEST_F(ProjectCommands, CreateStoresTheRealRootAndAFreshSettingsFile) {
  // The temp folder may itself sit behind a symlink, so the expected root is built from its
  // resolved path.
  const fs::path real = fs::canonical(dir_.path()) / "real";
  fs::create_directories(real);
  fs::create_symlink(real, dir_.path() / "link");
  // fs::relative resolves symlinks in both arguments, so this is a relative path to the real
  // folder. Only the second case still goes through the link.
  const fs::path relative = fs::relative(dir_.path() / "link", fs::current_path());
  for (const fs::path& given : {relative, dir_.path() / "link"}) {
    SCOPED_TRACE(given.string());
    json project = value_of("create_project", {{"name", " n "}, {"rootPath", given}});
    EXPECT_EQ(project["root_path"], real.string());
    EXPECT_EQ(project["name"], " n ");
    EXPECT_EQ(zor_test::read_file_bytes(real / ".tarn-agent" / "settings.local.json"), kFreshFile);
  }
  // An existing file is left as it is.
  const std::string own = "{\"schema_version\":1,\"theme\":\"light\"}";
  // Written without spaces or line breaks, so that even a mere reformatting by the command would
  // show.
  dir_.write("real/.tarn-agent/settings.local.json", own);
  value_of("create_project", {{"name", "n"}, {"rootPath", real}});
  EXPECT_EQ(zor_test::read_file_bytes(settings_file("real")), own);
  // Two rows from the loop and one from the last call: the same root may belong to several
  // projects.
  EXPECT_EQ(store::all_projects(db())->size(), 3u);
}

TEST_F(ProjectCommands, CreateRefusesARootThatIsMissingOrAFile) {
  dir_.write("file.txt", "x");
  EXPECT_EQ(rejection_of("create_project", {{"name", "n"}, {"rootPath", dir_.path() / "gone"}}),
            "プロジェクトルートを開けません: No such file or directory");
  EXPECT_EQ(rejection_of("create_project", {{"name", "n"}, {"rootPath", dir_.path() / "file.txt"}}),
            "プロジェクトルートはフォルダである必要があります");
  // Neither refusal leaves a row behind.
  EXPECT_TRUE(store::all_projects(db())->empty());
}

TEST_F(ProjectCommands, GetLocalSettingsReadsTheFileOrRefusesIt) {
  const std::string id = make_project("p")["id"];
  struct Case {
    const char* content;
    const char* want;
  } cases[] = {
      {R"({"schema_version":2})", "未対応のschema_versionです: 2（対応: 1）"},
      {R"({"schema_version":"1"})", "schema_version がありません"},
      {"[]", "settings.local.json はJSON objectである必要があります"},
      {R"({"schema_version":1,"no_such_key":1})",
       "不明またはローカル設定不可のキーです: no_such_key"},
  };
  // Each content fails a different check: a version other than 1, a version of the wrong type
  // (reported as missing), a top level that is not an object, and a key that local settings do not
  // accept.
  for (const Case& c : cases) {
    dir_.write("p/.tarn-agent/settings.local.json", c.content);
    EXPECT_EQ(rejection_of("get_project_local_settings", {{"projectId", id}}), c.want) << c.content;
  }
  // A deleted file comes back fresh, with empty overrides.
  fs::remove(settings_file("p"));
  // Reading has a side effect here: the missing file is written again before the reply is made.
  json reply = value_of("get_project_local_settings", {{"projectId", id}});
  EXPECT_EQ(zor_test::read_file_bytes(settings_file("p")), kFreshFile);
  EXPECT_EQ(reply["project_id"], id);
  // fs::canonical throws for a path that does not exist, so this can only be evaluated after the
  // command has recreated the file.
  EXPECT_EQ(reply["path"], fs::canonical(settings_file("p")).string());
  EXPECT_EQ(reply["overrides"], json::object());
  // No override sets the theme, so the effective settings carry values from outside the project's
  // file.
  EXPECT_EQ(reply["effective"]["theme"], "dark");
  EXPECT_EQ(
      rejection_of("get_project_local_settings", {{"projectId", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}}),
      "not found: project 01ARZ3NDEKTSV4RRFFQ69G5FAV");
  // Neither a refused read nor one that recreates the file empties sessions or releases MCP.
  EXPECT_TRUE(effects().empty());
}

TEST_F(ProjectCommands, SaveRefusesWhatAProjectCannotGrantAndWritesNothing) {
  zor_core::tools::ToolDef read_file;
  read_file.name = "read_file";
  // Makes read_file a tool the global settings know, so that the tools case below mixes one entry
  // that may be saved with one that may not.
  global_.tools = {read_file};
  const std::string id = make_project("p")["id"];
  const std::string before = zor_test::read_file_bytes(settings_file("p"));

  EXPECT_EQ(rejection_of("save_project_local_settings",
                         {{"projectId", id}, {"overrides", json::array()}}),
            "overrides はJSON objectである必要があります");
  // Relies on the fixture's global settings leaving exec_enabled off. A project can narrow what is
  // granted globally but not widen it.
  EXPECT_EQ(rejection_of("save_project_local_settings",
                         {{"projectId", id}, {"overrides", {{"exec_enabled", true}}}}),
            "次の設定はプロジェクト設定では反映できないため保存しませんでした:\n- "
            "exec_enabled: グローバル設定で無効です。プロジェクト設定は権限を狭めることしかできない"
            "ため、ここから有効にはできません。\n"
            "  有効にするには設定 →「ランタイム」の「コマンド実行（exec）を許可する」を ON "
            "にしてください。\n"
            "  （同じ内容で再試行しても成功しません。ユーザーに操作を依頼してください）");
  const std::string refused = rejection_of(
      "save_project_local_settings",
      {{"projectId", id}, {"overrides", {{"tools", {tool("zz_unknown"), tool("read_file")}}}}});
  // rfind with position 0 matches only at the start of the text, so this is a prefix check that
  // leaves the rest of the message open.
  EXPECT_EQ(refused.rfind("次の設定はプロジェクト設定では反映できないため保存しませんでした:\n- "
                          "tools: `zz_unknown` はグローバル設定にありません。",
                          0),
            0u)
      << refused;
  EXPECT_EQ(refused.find("read_file"), std::string::npos);
  // The first bullet comes before zz_unknown, so a search from there would find only a second one.
  // One bad entry gives one bullet.
  EXPECT_EQ(refused.find("\n- ", refused.find("zz_unknown")), std::string::npos);

  // One comparison covers all three refusals, since none of them may touch the file.
  EXPECT_EQ(zor_test::read_file_bytes(settings_file("p")), before);
  EXPECT_TRUE(effects().empty());
}

TEST_F(ProjectCommands, SaveWritesTheFileThenEmptiesSessionsThenReleasesMcp) {
  const std::string id = make_project("p")["id"];
  dir_.write("p/.tarn-agent/settings.local.json", R"({"schema_version":1,"theme":"light"})");
  // The overrides replace the old ones as a whole: the light theme written above is gone
  // afterwards, though the call does not mention it.
  json reply = value_of("save_project_local_settings",
                        {{"projectId", id}, {"overrides", {{"exec_enabled", false}}}});
  EXPECT_EQ(reply["overrides"], json({{"exec_enabled", false}}));
  // The caller does not send schema_version; the save adds it to the file, and the reply's
  // overrides leave it out.
  EXPECT_EQ(zor_test::read_file_bytes(settings_file("p")),
            "{\n  \"exec_enabled\": false,\n  \"schema_version\": 1\n}");

  reply =
      value_of("save_project_local_settings", {{"projectId", id}, {"overrides", json::object()}});
  EXPECT_EQ(zor_test::read_file_bytes(settings_file("p")), kFreshFile);
  EXPECT_EQ(reply["overrides"], json::object());
  EXPECT_EQ(reply["effective"]["theme"], "dark");
  // Two saves give two pairs. Sessions are emptied before the release each time, also when the
  // overrides are empty.
  EXPECT_EQ(effects(), (std::vector<std::string>{"sessions emptied", "mcp released " + id,
                                                 "sessions emptied", "mcp released " + id}));
}

// The project's scope is released by connecting its registry with no servers.
TEST_F(ProjectCommands, SaveStopsTheProjectsMcpServer) {
  // Comes before the server is started, so that descendants orphaned when it stops are handed to
  // this process and not to init.
  zor_test::become_subreaper();
  const std::string id = make_project("p")["id"];
  // The script has the fake server write its pid to a file, which is read back at the end to see
  // whether the process is gone.
  const fs::path script =
      dir_.write("script.json", json({{"pid_file", dir_.path() / "pid"}}).dump());
  infra::mcp::McpServerConfig server;
  server.id = "f";
  server.name = "f";
  server.enabled = true;
  server.command = FAKE_MCP_SERVER;
  server.args = {"--script", script.string()};
  auto registry = std::make_shared<infra::mcp::McpRegistry>(
      std::make_shared<infra::secrets::MemoryCredentialStore>());
  infra::mcp::connect_mcp_servers(*registry, {server}, {}, id, {});
  // Without a server that was really up, the empty status list below would prove nothing.
  ASSERT_EQ(registry->statuses().at("f").state, infra::mcp::McpServerState::kReady);
  // The scope is stored under the project's id, where the save looks for it. The test keeps its
  // own pointer to the registry and can still ask it afterwards.
  state().mcp.put_scope(id, app::ProjectMcpScope{{server}, registry, {}});
  value_of("save_project_local_settings", {{"projectId", id}, {"overrides", json::object()}});
  EXPECT_TRUE(registry->statuses().empty());
  EXPECT_TRUE(
      zor_test::process_group_gone(std::stoi(zor_test::read_file_bytes(dir_.path() / "pid"))));
}

TEST_F(ProjectCommands, RootAccessibleOnlyInsideAWorkRoot) {
  const std::string id = make_project("p")["id"];
  fs::create_directories(dir_.path() / "p" / "below");
  // The root is always p. A work root that is p itself or a folder above it grants access, and one
  // match in the list is enough. A work root below p does not, nor does px, which merely starts
  // with the same text. An empty list grants nothing.
  struct Case {
    std::vector<std::string> work_roots;
    bool want;
  } cases[] = {
      {{(dir_.path() / "p").string()}, true},
      {{(dir_.path() / "other").string(), dir_.path().string()}, true},
      {{(dir_.path() / "p" / "below").string()}, false},
      {{(dir_.path() / "p").string() + "x"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    // Changed between calls on the same project, so the answer has to follow the current global
    // settings.
    global_.work_roots = c.work_roots;
    EXPECT_EQ(value_of("check_project_root_accessible", {{"projectId", id}}), c.want)
        << (c.work_roots.empty() ? "none" : c.work_roots.front());
  }
}

TEST_F(ProjectCommands, DeleteReleasesMcpFirstAndKeepsConversationsAndTasks) {
  const std::string id = make_project("p")["id"];
  auto conversation = store::insert_conversation(db(), "c", id);
  ASSERT_TRUE(conversation);
  auto task =
      store::insert_task(db(), "t", store::TaskKind::kPrompt, "p",
                         {store::TaskSchedule::Kind::kCron, "0 0 9 * * *"}, id, std::nullopt);
  ASSERT_TRUE(task);
  // Beside the fixture's idle session of another conversation, one of the project's.
  value_of("list_projects", nlohmann::json::object());
  // Set from inside the turn, so that the delete starts only after the turn has really run on a
  // live session.
  std::promise<void> ran;
  ASSERT_TRUE(state().sessions.map.start_turn(
      conversation->id, "hi",
      [&] {
        session::SessionContext context{
            .app = app(), .services = state().turn_services, .conv_id = conversation->id};
        return context;
      },
      [&](const session::SessionContext&, const session::TurnRequest&, std::stop_token) {
        ran.set_value();
      }));
  ran.get_future().wait();
  ASSERT_EQ(state().sessions.map.size(), 2u);
  EXPECT_EQ(value_of("delete_project", {{"id", id}, {"deleteTasks", false}}), nullptr);
  // A session whose turn was just ending leaves when it has ended.
  while (state().sessions.map.size() == 2) std::this_thread::yield();
  EXPECT_EQ(state().sessions.map.size(), 1u);
  const fs::path file = dir_.path() / "zor.db";
  EXPECT_EQ(zor_test::sqlite3_shell(file, "SELECT COUNT(*) FROM projects"), "0");
  // The shell separates columns with a bar, and 1 means that project_id is NULL: the row survives
  // the delete but is detached from the project.
  EXPECT_EQ(zor_test::sqlite3_shell(file, "SELECT id, project_id IS NULL FROM conversations"),
            conversation->id + "|1");
  EXPECT_EQ(zor_test::sqlite3_shell(file, "SELECT id, project_id IS NULL FROM tasks"),
            task->id + "|1");
  // Deleting a project removes its row but nothing in the user's folder.
  EXPECT_TRUE(fs::exists(settings_file("p")));
  // The failing delete below shows the release does not wait for the store.
  // Only the project's conversations lose their sessions.
  EXPECT_EQ(effects(), (std::vector<std::string>{"mcp released " + id}));

  // Deleting it again finds nothing, and sessions are left alone.
  EXPECT_EQ(rejection_of("delete_project", {{"id", id}, {"deleteTasks", true}}),
            "not found: project " + id);
  EXPECT_EQ(effects().back(), "mcp released " + id);
}

TEST_F(ProjectCommands, UpdateStoresTheNewRootThenEmptiesSessionsThenReleasesMcp) {
  const std::string id = make_project("p")["id"];
  fs::create_directories(dir_.path() / "q");
  // The root is given with a detour through the parent folder, to show that the resolved path is
  // stored and not the text that was sent.
  EXPECT_EQ(value_of("update_project",
                     {{"id", id}, {"name", "q"}, {"rootPath", dir_.path() / "q" / ".." / "q"}}),
            nullptr);
  auto project = store::project_by_id(db(), id);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->root_path, fs::canonical(dir_.path() / "q").string());
  EXPECT_EQ(effects(), (std::vector<std::string>{"sessions emptied", "mcp released " + id}));

  // An unknown id fails after the new root's settings file was made.
  fs::create_directories(dir_.path() / "r");
  EXPECT_EQ(rejection_of("update_project", {{"id", "01ARZ3NDEKTSV4RRFFQ69G5FAV"},
                                            {"name", "r"},
                                            {"rootPath", dir_.path() / "r"}}),
            "not found: project 01ARZ3NDEKTSV4RRFFQ69G5FAV");
  EXPECT_EQ(zor_test::read_file_bytes(settings_file("r")), kFreshFile);
  // Still the two effects of the first update: the failed one neither emptied sessions nor
  // released MCP.
  EXPECT_EQ(effects().size(), 2u);
}

}  // namespace project_commands_test
}  // namespace tarn_agent::commands::conversations
