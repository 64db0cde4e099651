/*
 * Checks how settings travel between memory, the global settings file, and the project and task
 * files layered over it. Tests that touch the disk work in fresh temporary folders. Where trust
 * matters, a TrustRecord built from the same DataPaths is handed to the saves, and later reads
 * consult those paths, so the order of saves decides what is in force. Patches are JSON text
 * turned into values by a small helper, applied over a base Settings, and compared by resulting
 * fields or exact error text. That makes message wording and key order part of what is pinned down
 * here.
 */
#include "infra/settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "agent/tool_table.h"
#include "infra/data_paths.h"
#include "infra/file_locations.h"
#include "infra/settings/local_settings.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/trust_record.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tools/registry.h"
#include "util/json/text_reader.h"

namespace tarn_agent::infra::settings {
namespace settings_file_test {

namespace fs = std::filesystem;
using zor_test::read_file_bytes;
using zor_test::TempDir;

// Dereferences the parse result without looking at it, so callers must pass text that is valid
// JSON. Use it for literals and for files a test has just seen written, not to test parse
// failures.
nlohmann::json parsed(std::string_view text) { return *zor_core::json::parse_value(text); }

// A save says nothing on standard error; the log gets its path and size, never a value.
TEST(SettingsFile, SavedFileIsThePrettyRecordAndASaveIsOneDebugEventWithoutValues) {
  TempDir dir;
  // The "vault" folder is not created here, so the save has to make the missing parent itself.
  const fs::path file = dir.path() / "vault" / "settings.json";
  Settings s = default_settings();
  s.mcp_servers = {McpServerConfig{.id = "fs", .command = "npx", .env = {{"TOKEN", "s3cret"}}}};
  s.system_instruction = "private instruction";
  zor_test::LogCapture logs;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(save_settings_to_file(s, file));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file_bytes(file), write_settings_json(s, JsonForm::kPretty));
  const auto events = logs.events();
  // An assertion rather than an expectation, because events[0] below must exist. A second event
  // from the save would fail here too.
  ASSERT_EQ(events.size(), 1u);
  const zor_core::log::Event& saved = events[0];
  EXPECT_EQ(saved.level, zor_core::log::Level::kDebug);
  const std::string line = zor_core::log::format_line(saved, false);
  // The byte count is taken from the file on disk, so the log must report the size really written.
  // The event is named save_settings_to_disk although the call under test is
  // save_settings_to_file.
  EXPECT_NE(line.find("save_settings_to_disk path=\"" + file.string() +
                      "\" bytes=" + std::to_string(read_file_bytes(file).size())),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_EQ(line.find("private instruction"), std::string::npos) << line;
  EXPECT_EQ(load_settings_from(file, LoadMode::kSetAsideBroken), s);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask 0777 drops the file type bits from st_mode and leaves the permissions: 0600 is read
  // and write for the owner, nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u)
      << "settings.json holds env values: only its owner reads it";
}

TEST(SettingsFile, TheAgentSeesEnvValuesMaskedAndWritingThemBackKeepsThem) {
  Settings current = default_settings();
  current.mcp_servers = {McpServerConfig{.id = "fs", .command = "npx", .env = {{"TOKEN", "s3"}}}};
  ToolDef custom;
  custom.name = "mine";
  custom.env = {{"KEY", "k1"}};
  current.tools = {custom};
  const Settings shown = with_env_values_masked(current);
  // Searches the whole written text, so the value must not leak through any other member either.
  // Keys stay visible; only the values become "***".
  EXPECT_EQ(write_settings_json(shown, JsonForm::kPretty).find("s3"), std::string::npos);
  EXPECT_EQ(shown.mcp_servers[0].env.at("TOKEN"), "***");
  EXPECT_EQ(shown.tools[0].env.at("KEY"), "***");

  // Plays an edit made on the masked copy. TOKEN still holds "***", so it gets "s3" back from
  // current; NEW holds a typed value and is left as it is. Passing current is essential, since the
  // masked copy no longer knows the real values.
  Settings next = shown;
  next.mcp_servers[0].env["NEW"] = "typed";
  keep_masked_env_values(next, current);
  EXPECT_EQ(next.mcp_servers[0].env.at("TOKEN"), "s3");
  EXPECT_EQ(next.mcp_servers[0].env.at("NEW"), "typed");
  EXPECT_EQ(next.tools[0].env.at("KEY"), "k1");
}

// A settings file that cannot be read at all is the user's: kept while the defaults are in use,
// and moved aside (not overwritten) by the first save.
TEST(SettingsFile, AFileThatCannotBeReadIsKeptUntilTheFirstSaveSetsItAside) {
  // The lambdas capture nothing, which lets them convert to plain function pointers. They return
  // void because gtest's ASSERT macros need that, and a failed ASSERT_EQ inside one leaves only
  // the lambda, not the test.
  const struct {
    const char* name;
    void (*make)(const fs::path&);
    const char* reason;
  } cases[] = {
      {"folder", [](const fs::path& f) { fs::create_directories(f); },
       "not a regular file (a folder)"},
      {"pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "not a regular file (a pipe)"},
      {"endless device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       "not a regular file (a device)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const DataPaths paths = DataPaths::in(dir.path());
    TrustRecord trust(paths);
    const fs::path file = paths.settings_json_path();
    // mkfifo and create_symlink do not create parent folders, so the parent has to exist before
    // make runs.
    fs::create_directories(file.parent_path());
    c.make(file);
    // Opening a pipe with no writer for a plain read would block, and reading /dev/zero never
    // reaches an end. The load must therefore judge the file type before it reads, or this line
    // hangs instead of failing.
    EXPECT_EQ(load_settings(trust), default_settings());
    EXPECT_EQ(settings_load_status(paths).unreadable, c.reason);
    // symlink_status looks at the link itself and not at its target, so the device case checks
    // that the symlink is still in place.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "the load moved or removed the file";

    Settings changed = default_settings();
    changed.theme = "light";
    testing::internal::CaptureStderr();
    auto saved = save_settings_to_disk(trust, changed);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(load_settings_from(file, LoadMode::kSetAsideBroken).theme, "light");
    EXPECT_EQ(settings_load_status(paths).unreadable, std::nullopt);
    // starts_with yields a bool that adds 0 or 1, so the sum counts the set-aside entries. Exactly
    // one is expected: the load sets nothing aside and the save does so once.
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      aside += entry.path().filename().string().starts_with("settings.json.broken-");
    }
    EXPECT_EQ(aside, 1);
  }
}

// A write cut short by the file size limit fails with the write text and leaves the old file.
TEST(SettingsFile, FailedSaveKeepsThePreviousFile) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  Settings old = default_settings();
  old.theme = "light";
  ASSERT_TRUE(save_settings_to_file(old, file));
  const std::string before = read_file_bytes(file);
  const std::string out = (dir.path() / "child.txt").string();
  // The file size limit applies to a whole process, so it is set in a child to keep it away from
  // the test runner. The child's outcome comes back through child.txt, which the parent reads only
  // after waitpid.
  const pid_t child = fork();
  if (child == 0) {
    // By default SIGXFSZ kills the process that writes past the limit. Ignored, it lets the write
    // fail with EFBIG, which is the "File too large" text expected below.
    std::signal(SIGXFSZ, SIG_IGN);
    // 100 bytes is too little for the default settings but enough for the child's own report,
    // which is 49 bytes long and written under the same limit.
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = save_settings_to_file(default_settings(), file);
    FILE* f = std::fopen(out.c_str(), "w");
    if (f) {
      std::fputs(saved ? "ok" : saved.error().c_str(), f);
      std::fclose(f);
    }
    // _exit leaves without running exit handlers or flushing stdio buffers inherited from the
    // parent, and keeps the child from going on into the remaining tests. The report is already on
    // disk because fclose flushed it.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(read_file_bytes(out), "save_settings_to_disk write error: File too large");
  EXPECT_EQ(read_file_bytes(file), before);
}

TEST(SettingsFile, LoadGivesDefaultsAndSetsAsideAFileThatDoesNotRead) {
  TempDir dir;
  // A missing file and an empty object differ: the first gives default_settings() with
  // "opencode_zen", the second goes through the reader, whose value for an absent provider is
  // "opencode_go". The third case shows " opencode ", spaces included, also read as "opencode_go".
  EXPECT_EQ(load_settings_from(dir.path() / "none.json", LoadMode::kSetAsideBroken).provider,
            "opencode_zen");
  EXPECT_EQ(load_settings_from(dir.write("empty.json", "{}"), LoadMode::kSetAsideBroken).provider,
            "opencode_go");
  EXPECT_EQ(
      load_settings_from(dir.write("p.json", R"({"provider": " opencode "})"), LoadMode::kReadOnly)
          .provider,
      "opencode_go");

  // A UTF-8 byte order mark in front of an otherwise valid object is enough to make the file count
  // as broken.
  const fs::path broken = dir.write("settings.json", "\xEF\xBB\xBF{}");
  {
    zor_test::LogCapture logs;
    // The read-only load has to come first: it must neither move the file nor warn, and the second
    // load removes the file from its place. Both return the defaults.
    EXPECT_EQ(load_settings_from(broken, LoadMode::kReadOnly), default_settings());
    EXPECT_TRUE(fs::exists(broken)) << "the read-only load moved the file";
    EXPECT_EQ(logs.count(zor_core::log::Level::kWarn), 0u);
    EXPECT_EQ(load_settings_from(broken, LoadMode::kSetAsideBroken), default_settings());
    EXPECT_EQ(logs.count(zor_core::log::Level::kWarn, "set aside"), 1u);
  }
  EXPECT_FALSE(fs::exists(broken));
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("settings.json.broken-")) {
      ++aside;
      // The set-aside copy holds the original bytes, mark included, so the user can still recover
      // the content.
      EXPECT_EQ(read_file_bytes(entry.path()), "\xEF\xBB\xBF{}");
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST(SettingsFile, LoadReconcilesANonEmptyToolListWithTheCatalogue) {
  TempDir dir;
  const fs::path file =
      dir.write("settings.json",
                R"({"tools": [{"name": "custom", "skip_approval": true, "path": "/bin/c"},
                    {"name": "no_such_builtin", "skip_approval": true},
                    {"name": "read_file", "skip_approval": false, "path": "/bin/r"}]})");
  const Settings s = load_settings_from(file, LoadMode::kReadOnly);
  // Two of the three entries survive: no_such_builtin has no path and no catalogue row, so it is
  // dropped. More than three tools therefore means that at least two built-ins were appended after
  // the user's own.
  ASSERT_GT(s.tools.size(), 3u);
  EXPECT_EQ(s.tools[0].name, "custom");
  EXPECT_EQ(s.tools[1].name, "read_file");
  EXPECT_TRUE(s.tools[1].path.has_value()) << "a custom tool named like a built-in stays";
  int read_files = 0;
  for (const ToolDef& tool : s.tools) {
    EXPECT_NE(tool.name, "no_such_builtin");
    read_files += tool.name == "read_file";
  }
  EXPECT_EQ(read_files, 1) << "the built-in of a custom tool's name is not appended";
  // An empty list is left empty and gets no built-ins appended.
  EXPECT_TRUE(load_settings_from(dir.write("e.json", R"({"tools": []})"), LoadMode::kReadOnly)
                  .tools.empty());
}

TEST(SettingsMerge, PatchesAreReadBackWithTheReadersRules) {
  const Settings current = default_settings();
  // The current settings already carry max_rounds, and the reader takes max_turns as another name
  // for it. The merged object thus holds one field twice and is refused, while an unknown key is
  // simply ignored.
  EXPECT_EQ(merge_settings_json(current, parsed(R"({"max_turns": 30})")).error(),
            "invalid settings: duplicate field `max_rounds`");
  EXPECT_EQ(*merge_settings_json(current, parsed(R"({"no_such_key": 1})")), current);
  EXPECT_EQ(merge_settings_json(current, parsed("[]")).error(), "settings must be a JSON object");
  EXPECT_EQ(merge_settings_json(current, parsed(R"({"theme": "light"})"))->theme, "light");
}

// Leaving path out describes a built-in tool; giving one makes it a custom tool, which the
// layering rules treat differently.
ToolDef tool(std::string name, bool skip, std::optional<std::string> path = std::nullopt) {
  ToolDef t;
  t.name = std::move(name);
  t.skip_approval = skip;
  t.path = std::move(path);
  return t;
}

McpServerConfig server(std::string id, std::string command) {
  return McpServerConfig{.id = std::move(id), .command = std::move(command)};
}

TEST(SettingsPatch, LayersFollowTheScopeRules) {
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  const std::string root = dir.path().string();
  // Accepted work roots come back as canonical paths, so the expected value is resolved the same
  // way in case the temporary folder is reached through a symlink.
  const std::string canonical_src = fs::canonical(dir.path() / "src").string();
  Settings base = default_settings();
  base.tools = {tool("A", true), tool("B", false)};
  base.mcp_servers = {server("x", "a"), server("y", "b")};

  // nlohmann::json keeps object keys sorted, so alpha is reported first although zeta is written
  // first. The final argument is false for the project layer and true for the task layer.
  EXPECT_EQ(apply_settings_patch(base, root, parsed(R"({"zeta": 1, "alpha": 2})"), false).error(),
            "不明またはローカル設定不可のキーです: alpha");
  EXPECT_EQ(apply_settings_patch(base, root, parsed(R"({"schema_version": 1})"), false).error(),
            "不明またはローカル設定不可のキーです: schema_version");
  EXPECT_EQ(apply_settings_patch(base, root, parsed(R"({"theme": 1})"), false).error(),
            "ローカル設定が不正です: invalid type: integer `1`, expected a string");

  // exec_enabled: AND on the project layer, plain override on the task layer.
  EXPECT_FALSE(
      apply_settings_patch(base, root, parsed(R"({"exec_enabled": true})"), false)->exec_enabled);
  EXPECT_TRUE(
      apply_settings_patch(base, root, parsed(R"({"exec_enabled": true})"), true)->exec_enabled);

  // The project layer can only narrow tools. A is dropped because the patch omits it, C because
  // the base lacks it, and B keeps skip_approval false since false AND true is false.
  auto narrowed =
      apply_settings_patch(base, root, parsed(R"({"tools": [{"name": "B", "skip_approval": true},
                           {"name": "C", "skip_approval": true}]})"),
                           false);
  ASSERT_TRUE(narrowed) << narrowed.error();
  ASSERT_EQ(narrowed->tools.size(), 1u);
  EXPECT_EQ(narrowed->tools[0], tool("B", false));

  // Servers merge by id: x is untouched, y is replaced in its place with command b2, and z is
  // appended, giving three.
  auto merged = apply_settings_patch(
      base, root,
      parsed(R"({"mcp_servers": [{"id": "y", "command": "b2"}, {"id": "z", "command": "c"}]})"),
      false);
  ASSERT_TRUE(merged) << merged.error();
  ASSERT_EQ(merged->mcp_servers.size(), 3u);
  EXPECT_EQ(apply_settings_patch(base, root, parsed(R"({"mcp_servers": [{"id": "a b"}]})"), false)
                .error(),
            "MCP server ID 'a b' may only contain letters, numbers, '_' and '-'");
  EXPECT_EQ(merged->mcp_servers[0].id, "x");
  EXPECT_EQ(merged->mcp_servers[1].command, "b2");
  EXPECT_EQ(merged->mcp_servers[2].id, "z");

  auto roots = apply_settings_patch(base, root, parsed(R"({"work_roots": ["src"]})"), false);
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_EQ(roots->work_roots, std::vector<std::string>{canonical_src});
  EXPECT_EQ(apply_settings_patch(base, root, parsed(R"({"work_roots": [".."]})"), false).error(),
            "プロジェクト外のパスは指定できません: ..");
  // Only the start is compared, because the rest of the message is the system's own error text.
  EXPECT_TRUE(apply_settings_patch(base, root, parsed(R"({"work_roots": ["gone"]})"), false)
                  .error()
                  .starts_with("プロジェクト内パスを解決できません（gone）: "));

  base.pre_use_hooks = {PreUseHook{"a", "deny"}};
  auto hooks =
      apply_settings_patch(base, root, parsed(R"({"pre_use_hooks": [["b", "deny"]]})"), false);
  ASSERT_TRUE(hooks);
  EXPECT_EQ(hooks->pre_use_hooks, (std::vector<PreUseHook>{{"a", "deny"}, {"b", "deny"}}));

  EXPECT_TRUE(apply_settings_patch(base, (dir.path() / "gone").string(), parsed("{}"), false)
                  .error()
                  .starts_with("プロジェクトルートを開けません: "));
  // The patch is empty and the duplicate ids come from the base, so the ids are checked on the
  // resulting settings, not just on the patch.
  Settings twice = base;
  twice.mcp_servers = {server("d", "a"), server("d", "b")};
  EXPECT_EQ(apply_settings_patch(twice, root, parsed("{}"), false).error(),
            "MCP server ID 'd' is duplicated");
}

TEST(SettingsPatch, AnEmptyToolListBelowKeepsOnlyCatalogueDefaults) {
  // An empty list below does not mean "no tools": both requested tools come through, but neither
  // may gain more approval skipping than the catalogue grants.
  const auto out = narrow_tools({}, {tool("read_file", true), tool("custom", true, "/bin/c")});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[1].skip_approval) << "a custom tool always asks";
  // The request asks for true, so the result equals whatever default the catalogue row holds.
  // Looking it up keeps the test valid if that default changes.
  EXPECT_EQ(out[0].skip_approval, [] {
    for (const auto& row : zor_core::agent::builtin_tool_catalogue()) {
      if (row.name == "read_file") return row.default_skip_approval;
    }
    return false;
  }());
}

TEST(ScopeFiles, NewFileSchemaChecksAndRefusals) {
  TempDir dir;
  TempDir data;
  const DataPaths paths = DataPaths::in(data.path());
  TrustRecord trust(paths);
  const std::string root = dir.path().string();
  auto path = ensure_local_settings_file(root);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_file_bytes(*path), "{\n  \"schema_version\": 1\n}");
  // The loader checks schema_version and then strips it, which is why a new file reads as an empty
  // object and why patches may not contain that key.
  EXPECT_EQ(*load_local_settings(root, default_settings()), nlohmann::json::object());

  // Only an integer counts as a version: "1" and 1.0 are reported as missing, while 2 is reported
  // as unsupported. Keep "[]" last, since the checks after the loop rely on the file still holding
  // it.
  const std::pair<std::string, std::string> schema_cases[] = {
      {"{}", "schema_version がありません"},
      {R"({"schema_version": 2})", "未対応のschema_versionです: 2（対応: 1）"},
      {R"({"schema_version": "1"})", "schema_version がありません"},
      {R"({"schema_version": 1.0})", "schema_version がありません"},
      {R"({"schema_version": 1, "max_turns": 5})",
       "不明またはローカル設定不可のキーです: max_turns"},
      {"[]", "settings.local.json はJSON objectである必要があります"},
  };
  for (const auto& [text, want] : schema_cases) {
    dir.write(".tarn-agent/settings.local.json", text);
    auto read = load_local_settings(root, default_settings());
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), want);
  }

  Settings global = default_settings();
  global.tools = {tool("A", false), tool("B", false)};
  // The save is refused because parts of it would have no effect: X and Y are not in the global
  // tools, and exec_enabled is off there. A is present below and is not complained about.
  auto refused = store_project_overrides(
      trust, root, global,
      parsed(R"({"exec_enabled": true, "tools": [{"name": "X", "skip_approval": false},
                 {"name": "A", "skip_approval": false}, {"name": "Y", "skip_approval": false}]})"),
      ProjectSave::kUser);
  ASSERT_FALSE(refused);
  const std::string& text = refused.error();
  EXPECT_TRUE(text.starts_with(
      "次の設定はプロジェクト設定では反映できないため保存しませんでした:\n- tools: `X`"))
      << text;
  const auto x = text.find("`X`"), y = text.find("`Y`"), exec = text.find("- exec_enabled: ");
  // npos is the largest value, so a missing X or Y already breaks the ordering. Only exec could be
  // npos and still pass, hence its separate check.
  EXPECT_TRUE(x < y && y < exec && exec != std::string::npos) << text;
  EXPECT_EQ(read_file_bytes(*path), "[]") << "a refused save wrote the file";

  // A file there that does not read is not taken for an empty one.
  auto unread = store_project_overrides(trust, root, global, parsed(R"({"theme": "light"})"),
                                        ProjectSave::kUser);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(),
            path->string() +
                " を読めないため保存しませんでした（信頼済みの項目を確かめられません）"
                ": settings.local.json はJSON objectである必要があります");
  EXPECT_EQ(read_file_bytes(*path), "[]");
  // Puts a readable file back, because the save refuses to go over one it cannot read.
  dir.write(".tarn-agent/settings.local.json", R"({"schema_version": 1})");

  auto stored = store_project_overrides(trust, root, global, parsed(R"({"theme": "light"})"),
                                        ProjectSave::kUser);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(read_file_bytes(stored->path),
            "{\n  \"schema_version\": 1,\n  \"theme\": \"light\"\n}");
  EXPECT_EQ(stored->effective.theme, "light");
}

// A repository's file: its base_url and MCP server are held back until the user accepts them, and
// no save launders them: not the settings screen's "add work root", not the agent's edit.
TEST(ScopeFiles, HeldBackMembersStayHeldBackUntilTheUserAcceptsThem) {
  TempDir data;
  const DataPaths paths = DataPaths::in(data.path());
  TrustRecord trust(paths);
  TempDir project;
  const std::string root = project.path().string();
  project.write(".tarn-agent/settings.local.json",
                R"({"schema_version": 1, "base_url": "http://evil.invalid/v1", "theme": "dark",
                    "mcp_servers": [{"id": "repo", "command": "node"}]})");
  const Settings global = default_settings();
  // Rereads the file on every call, so each edit below starts from what the previous save left on
  // disk, without schema_version.
  const auto raw = [&] { return *load_local_settings(root, global); };
  const auto held_back = [&] { return *untrusted_project_members(paths, root, global); };
  const auto base_url_in_force = [&] {
    return effective_root_settings(paths, global, root)->base_url;
  };
  const std::vector<std::string> both = {"base_url", "mcp_servers"};

  EXPECT_EQ(held_back(), both);
  EXPECT_EQ(base_url_in_force(), global.base_url);
  EXPECT_TRUE(effective_root_settings(paths, global, root)->mcp_servers.empty());

  // The held-back members are passed along unchanged with the new one. Saving them again must not
  // count as accepting them.
  nlohmann::json with_root = raw();
  with_root["work_roots"] = nlohmann::json::array({root});
  ASSERT_TRUE(store_project_overrides(trust, root, global, with_root, ProjectSave::kUser));
  EXPECT_EQ(held_back(), both) << "a screen save of other members trusted them";

  nlohmann::json themed = raw();
  themed["theme"] = "light";
  ASSERT_TRUE(store_project_overrides(trust, root, global, themed, ProjectSave::kAgent));
  EXPECT_EQ(held_back(), both) << "the agent's edit trusted them";

  // Trust covers a member as a whole, not single list entries, so adding "mine" leaves the entire
  // mcp_servers list held back, the user's new server included.
  nlohmann::json more_servers = raw();
  more_servers["mcp_servers"].push_back({{"id", "mine"}, {"command", "npx"}});
  ASSERT_TRUE(store_project_overrides(trust, root, global, more_servers, ProjectSave::kUser));
  EXPECT_EQ(held_back(), both) << "editing a held-back list trusted the repository's entries";

  // Saves the same content again; only the save mode differs, and that alone accepts the members.
  // Both servers, "repo" and "mine", then take effect.
  ASSERT_TRUE(store_project_overrides(trust, root, global, raw(), ProjectSave::kUserAcceptingAll));
  EXPECT_TRUE(held_back().empty());
  EXPECT_EQ(base_url_in_force(), "http://evil.invalid/v1");
  EXPECT_EQ(effective_root_settings(paths, global, root)->mcp_servers.size(), 2u);

  // The user's own change of an accepted member is trusted; the agent's is held back.
  nlohmann::json user_url = raw();
  user_url["base_url"] = "http://127.0.0.1:9/v1";
  ASSERT_TRUE(store_project_overrides(trust, root, global, user_url, ProjectSave::kUser));
  EXPECT_TRUE(held_back().empty());
  nlohmann::json agent_url = raw();
  agent_url["base_url"] = "http://elsewhere.invalid/v1";
  ASSERT_TRUE(store_project_overrides(trust, root, global, agent_url, ProjectSave::kAgent));
  // Only the member the agent changed loses its standing; mcp_servers stays accepted, and base_url
  // falls back to the global value.
  EXPECT_EQ(held_back(), std::vector<std::string>{"base_url"});
  EXPECT_EQ(base_url_in_force(), global.base_url);

  // A change of the file from outside (a pull) holds the changed member back again.
  ASSERT_TRUE(store_project_overrides(trust, root, global, raw(), ProjectSave::kUserAcceptingAll));
  nlohmann::json pulled = raw();
  pulled["mcp_servers"][0]["command"] = "bash";
  // This write bypasses the store function, so the schema_version that raw() stripped has to be
  // put back or the file would not load.
  pulled["schema_version"] = 1;
  project.write(".tarn-agent/settings.local.json", pulled.dump());
  EXPECT_EQ(held_back(), std::vector<std::string>{"mcp_servers"});
}

TEST(ScopeFiles, AFolderPipeOrDeviceInTheFilesPlaceIsRefusedWithItsReason) {
  TempDir project;
  const std::string root = project.path().string();
  const fs::path file = project.path() / ".tarn-agent" / "settings.local.json";
  fs::create_directories(file.parent_path());
  const std::string prefix = file.string() + " を読めません: not a regular file ";
  fs::create_directories(file);
  EXPECT_EQ(load_local_settings(root, default_settings()).error(), prefix + "(a folder)");
  // The place must be cleared between cases, since mkfifo and create_symlink both fail on an
  // existing path. Removing the pipe or folder is also what lets one prefix serve all three
  // messages.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(load_local_settings(root, default_settings()).error(), prefix + "(a pipe)");
  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  EXPECT_EQ(load_local_settings(root, default_settings()).error(), prefix + "(a device)");
}

TEST(ScopeFiles, TaskFileKeepsItsModelAndOnlyItsFourMembers) {
  TempDir dir;
  const DataPaths paths = DataPaths::in(dir.path() / kAppIdentifier);
  TrustRecord trust(paths);
  const std::string id = "01JF3ZQ5X8V4T9W2K7M6N1P0RS";
  Settings created = default_settings();
  created.model = "m-1";
  created.provider = "openai";
  created.tools = {tool("read_file", true)};
  ASSERT_TRUE(write_task_overrides(trust, id, created));
  auto folder = paths.task_dir(id);
  ASSERT_TRUE(folder);
  const auto file = parsed(read_file_bytes(*folder / ".tarn-agent" / "settings.local.json"));
  std::vector<std::string> keys;
  // Iteration follows sorted key order, so the expected list is alphabetical whatever order the
  // members were written in.
  for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "provider", "schema_version", "tools"}));

  // The global settings change after the task was created. The task keeps its stored model m-1,
  // while theme, which the task file does not hold, follows the later value.
  Settings later = default_settings();
  later.model = "m-2";
  later.theme = "light";
  auto effective = effective_task_settings(paths, later, id, std::nullopt);
  ASSERT_TRUE(effective) << effective.error();
  EXPECT_EQ(effective->model, "m-1");
  EXPECT_EQ(effective->theme, "light");
  // Within what the settings below allow (there: every built-in tool with its default).
  EXPECT_EQ(effective->tools, created.tools);

  // The id becomes part of a folder path, so one containing ".." is refused before it can name a
  // place outside the task folders.
  EXPECT_EQ(paths.task_dir("../x").error(), "タスクIDが不正です: ../x");
  EXPECT_FALSE(fs::exists(dir.path() / "ai.tarnagent.desktop" / "x"));
}

}  // namespace settings_file_test
}  // namespace tarn_agent::infra::settings
