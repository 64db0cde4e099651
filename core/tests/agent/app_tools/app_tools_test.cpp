#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core.h"
#include "agent/tool_calls/executor.h"
#include "fake_hosts.h"
#include "help/help_index.h"
#include "search/morpheme_index.h"
#include "store/tool_events.h"
#include "support/agent_fixture.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"
#include "tools/path_guard.h"

namespace zor_core::agent {

void PrintTo(const ToolCallResult& result, std::ostream* os) {
  *os << "{output: \"" << result.output
      << "\", failure: " << (result.failure ? "\"" + *result.failure + "\"" : std::string("none"))
      << "}";
}

namespace app_tools_test {

namespace fs = std::filesystem;
using nlohmann::json;
using zor_test::FakeLogReader;
using zor_test::FakeModelLister;
using zor_test::FakeSettingsHost;
using zor_test::FakeTaskScheduler;
using zor_test::FakeWebFetcher;
using zor_test::FakeWebSearcher;
using zor_test::RecordingCwdObserver;
using zor_test::RecordingToolExec;

constexpr std::string_view kConversation = "conv-1";

ToolCallResult failed(std::string output) {
  std::string failure = output.substr(std::string_view("error: ").size());
  return {std::move(output), std::move(failure)};
}
ToolCallResult answered(std::string output) { return {std::move(output), std::nullopt}; }

// A help database in the shipped layout with the given (id, title, body) sections.
std::shared_ptr<help::HelpIndex> make_help_index(
    const fs::path& file, const std::vector<std::vector<std::string>>& sections) {
  {
    auto conn = store::open_connection(file);
    EXPECT_TRUE(conn);
    if (!conn) return nullptr;
    if (!sections.empty()) {
      EXPECT_TRUE(conn->execute_batch(
          "CREATE TABLE help_searchable (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
          "text TEXT NOT NULL, text_lindera TEXT NOT NULL);"
          "CREATE VIRTUAL TABLE help_fts_trigram USING fts5(text, content='help_searchable', "
          "content_rowid='rowid', tokenize='trigram');"
          "CREATE VIRTUAL TABLE help_fts_lindera USING fts5(text, content='help_searchable', "
          "content_rowid='rowid', tokenize='unicode61');"));
    }
    for (const auto& section : sections) {
      const std::string text = section[1] + "\n" + section[2];
      const std::string tokens = search::morpheme_tokenize(text);
      EXPECT_TRUE(conn->execute("INSERT INTO help_searchable VALUES (?1, ?2, ?3, ?4)", section[0],
                                section[1], text, tokens));
      const int64_t rowid = sqlite3_last_insert_rowid(conn->raw());
      EXPECT_TRUE(
          conn->execute("INSERT INTO help_fts_trigram(rowid, text) VALUES (?1, ?2)", rowid, text));
      EXPECT_TRUE(conn->execute("INSERT INTO help_fts_lindera(rowid, text) VALUES (?1, ?2)", rowid,
                                tokens));
    }
  }
  auto index = help::HelpIndex::open(file);
  EXPECT_TRUE(index);
  return index ? *index : nullptr;
}

class AppToolsTest : public ::testing::Test {
 protected:
  AppToolsTest() : root_(fs::canonical(roots_.path())) {
    fs::create_directories(root_ / "sub");
    roots_.write("file.txt", "x");
    zor_test::add_conversation_row(fixture_.store, kConversation);
  }

  // Work root root_, no host trait, no working folder, no conversation.
  AgentCore agent() { return fixture_.agent().with_path_policy(tools::path_policy_new({root_})); }

  ToolCallResult run(const AgentCore& agent, TurnState& state, std::string_view name,
                     std::string_view arguments) {
    const llm::ToolCall call{"call-1", std::string(name), std::string(arguments)};
    return execute_tool_call(agent, state, call, on_event_, false, {});
  }
  // A call in a turn of its own.
  ToolCallResult run(const AgentCore& agent, std::string_view name, std::string_view arguments) {
    TurnState state = turn_state_new(agent);
    return run(agent, state, name, arguments);
  }

  zor_test::AgentFixture fixture_;
  zor_test::TempDir roots_;
  fs::path root_;
  ToolEventCallback on_event_ = [](const ToolEvent&) {};
};

TEST_F(AppToolsTest, MissingHostsAndUnmetPreconditionsGiveTheirRefusals) {
  struct Case {
    std::string tool;
    std::string arguments;
    bool has_folder;
    ToolCallResult want;
  };
  const std::string outside =
      std::string(tools::refusal_text(tools::PathRefusal::kOutsideWorkRoot));
  const std::vector<Case> cases = {
      {"exec", R"({"program":"ls","args":[]})", false,
       failed("error: cwd が指定されておらず、カレント作業ディレクトリも未設定です")},
      {"exec", R"({"program":"ls","args":[],"cwd":"  "})", false,
       failed("error: cwd が指定されておらず、カレント作業ディレクトリも未設定です")},
      {"exec", R"({"program":"ls","args":[]})", true, failed("error: コマンド実行は無効です")},
      {"exec", R"({"program":"ls","args":[],"cwd":"/"})", true, failed("error: " + outside)},
      {"help", R"({"query":"x"})", false, failed("error: ヘルプは無効です")},
      {"read_log", "{}", false, failed("error: ログ読込は無効です")},
      {"read_settings", "not json", false, failed("error: 設定読込は無効です")},
      {"edit_settings", R"({"settings":{}})", false, failed("error: 設定更新は無効です")},
      {"edit_local_settings", R"({"settings":{}})", false, failed("error: 設定更新は無効です")},
      {"list_models", "not json", false, failed("error: モデル一覧取得は無効です")},
      {"schedule_task", R"({"title":"t","prompt":"p","cron":"  ","run_at":""})", false,
       failed("error: cron（繰り返し）か run_at（1 回だけ）のどちらかを指定してください")},
      {"schedule_task", R"({"title":"t","prompt":"p","cron":"0 9 * * *"})", false,
       failed("error: この文脈ではタスクを登録できません")},
      {"web_search", R"({"query":"q"})", false, failed("error: Web 検索は無効です")},
      {"fetch_url", R"({"url":"https://example.com/"})", false,
       failed("error: URL 取得は無効です")},
      {"read_tool_trace", "{", false,
       failed("error: このセッションでは過去のツール実行を引けません（会話が特定できません）")},
      {"read_tool_history", "{", false,
       failed("error: このセッションでは過去のツール実行を引けません（会話が特定できません）")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments);
    const AgentCore bare =
        agent().with_cwd(c.has_folder ? std::optional<fs::path>(root_) : std::nullopt);
    EXPECT_EQ(run(bare, c.tool, c.arguments), c.want);
  }
}

TEST_F(AppToolsTest, ArgumentsAreReadBeforeAnyHostIsLookedFor) {
  const AgentCore bare = agent().with_conversation_ids(std::string(kConversation), std::nullopt);
  for (const char* tool :
       {"exec", "set_cwd", "help", "read_log", "edit_settings", "edit_local_settings",
        "schedule_task", "web_search", "fetch_url", "read_tool_trace", "read_tool_history"}) {
    SCOPED_TRACE(tool);
    const ToolCallResult result = run(bare, tool, "5");
    EXPECT_THAT(result.output, ::testing::StartsWith("error: tool args: "));
    EXPECT_THAT(result.output, ::testing::EndsWith(" (in 5)"));
    EXPECT_EQ(result.failure, result.output.substr(7));
  }
}

TEST_F(AppToolsTest, ExecRunsInTheCanonicalGivenFolderAndPassesTheHostResultOn) {
  auto exec = std::make_shared<RecordingToolExec>();
  // Not of the "error:" shape on purpose: the host's result is not re-read.
  exec->reply = {"error: exit 3", "終了コード 3"};
  const AgentCore with_exec = agent().with_tool_exec(exec).with_cwd(root_);
  const json arguments = {{"program", "make"},
                          {"args", {"-j", "2"}},
                          {"cwd", (root_ / "sub" / ".." / "sub").string()},
                          {"env", {{"LANG", "C"}}}};
  EXPECT_EQ(run(with_exec, "exec", arguments.dump()), exec->reply);
  ASSERT_EQ(exec->calls.size(), 1u);
  EXPECT_EQ(exec->calls[0].program, "make");
  EXPECT_EQ(exec->calls[0].args, (std::vector<std::string>{"-j", "2"}));
  EXPECT_EQ(exec->calls[0].cwd, root_ / "sub");
  EXPECT_EQ(exec->calls[0].env, (std::map<std::string, std::string>{{"LANG", "C"}}));
}

TEST_F(AppToolsTest, ExecWithoutCwdUsesTheCurrentFolderAsStored) {
  auto exec = std::make_shared<RecordingToolExec>();
  const AgentCore with_exec = agent().with_tool_exec(exec).with_cwd(fs::path("/kept/as/is/.."));
  EXPECT_EQ(run(with_exec, "exec", R"({"program":"pwd","args":[],"cwd":" \t"})"), answered("ran"));
  ASSERT_EQ(exec->calls.size(), 1u);
  EXPECT_EQ(exec->calls[0].cwd, fs::path("/kept/as/is/.."));
}

TEST_F(AppToolsTest, ExecRefusedByThePathGuardStartsNothing) {
  auto exec = std::make_shared<RecordingToolExec>();
  const AgentCore with_exec = agent().with_tool_exec(exec).with_cwd(root_);
  const std::string missing = std::string(tools::refusal_text(tools::PathRefusal::kNotFound));
  EXPECT_EQ(
      run(with_exec, "exec",
          json{{"program", "ls"}, {"args", json::array()}, {"cwd", (root_ / "absent").string()}}
              .dump()),
      (ToolCallResult{"error: " + missing, missing}));
  EXPECT_TRUE(exec->calls.empty());
}

TEST_F(AppToolsTest, SetCwdStoresTheCanonicalFolderAndLaterCallsUseIt) {
  auto observer = std::make_shared<RecordingCwdObserver>();
  auto exec = std::make_shared<RecordingToolExec>();
  const AgentCore a = agent().with_cwd_observer(observer).with_tool_exec(exec);
  TurnState state = turn_state_new(a);
  const std::string written = (root_ / "sub" / ".." / "sub").string();
  EXPECT_EQ(run(a, state, "set_cwd", json{{"path", written}}.dump()),
            answered("作業ディレクトリを " + written + " に変更しました"));
  EXPECT_EQ(state.cwd().copy(), root_ / "sub");
  EXPECT_EQ(a.turn_start().cwd, std::nullopt);  // the agent itself is left as built
  EXPECT_EQ(observer->folders, (std::vector<fs::path>{root_ / "sub"}));

  run(a, state, "exec", R"({"program":"pwd","args":[]})");
  ASSERT_EQ(exec->calls.size(), 1u);
  EXPECT_EQ(exec->calls[0].cwd, root_ / "sub");
}

TEST_F(AppToolsTest, SetCwdRefusalsLeaveTheFolderAndTellNoOne) {
  auto observer = std::make_shared<RecordingCwdObserver>();
  const AgentCore a = agent().with_cwd_observer(observer).with_cwd(root_);
  TurnState state = turn_state_new(a);
  const std::pair<fs::path, std::string> cases[] = {
      {root_ / "file.txt", "指定パスはフォルダではありません"},
      {root_ / "absent", std::string(tools::refusal_text(tools::PathRefusal::kNotFound))},
      {"/", std::string(tools::refusal_text(tools::PathRefusal::kOutsideWorkRoot))},
  };
  for (const auto& [path, failure] : cases) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(run(a, state, "set_cwd", json{{"path", path.string()}}.dump()),
              failed("error: " + failure));
    EXPECT_EQ(state.cwd().copy(), root_);
  }
  EXPECT_TRUE(observer->folders.empty());
}

TEST_F(AppToolsTest, HelpAnswersTheSectionTextsOrSaysNothingWasFound) {
  const AgentCore a = agent().with_help_index(
      make_help_index(roots_.path() / "help.db",
                      {{"25_app_tools#1", "exec", "プログラムを実行します。"},
                       {"25_app_tools#2", "set_cwd", "プログラムの作業フォルダを変えます。"},
                       {"07_settings#1", "設定", "設定ファイルの説明。"}}));

  const ToolCallResult found = run(a, "help", R"({"query":"プログラム"})");
  EXPECT_EQ(found.failure, std::nullopt);
  std::vector<std::string> texts;
  for (size_t start = 0;;) {
    const size_t end = found.output.find("\n\n", start);
    texts.push_back(found.output.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_THAT(texts,
              ::testing::UnorderedElementsAre("exec\nプログラムを実行します。",
                                              "set_cwd\nプログラムの作業フォルダを変えます。"));

  EXPECT_EQ(run(a, "help", R"({"query":"ぜんぜん無関係な語"})"),
            answered("該当ヘルプが見つかりませんでした"));
}

TEST_F(AppToolsTest, HelpDatabaseErrorIsAFailure) {
  const AgentCore a = agent().with_help_index(make_help_index(roots_.path() / "empty.db", {}));
  const ToolCallResult result = run(a, "help", R"({"query":"プログラム"})");
  EXPECT_THAT(result.output, ::testing::StartsWith("error: no such table"));
  EXPECT_EQ(result.failure, result.output.substr(7));
}

TEST_F(AppToolsTest, ReadLogAsksForHundredLinesUnlessToldAndPassesTheTextOn) {
  auto reader = std::make_shared<FakeLogReader>();
  const AgentCore a = agent().with_log_reader(reader);
  EXPECT_EQ(run(a, "read_log", "{}"), answered("log line"));
  EXPECT_EQ(run(a, "read_log", R"({"limit":100000,"keyword":"WARN"})"), answered("log line"));
  ASSERT_EQ(reader->calls.size(), 2u);
  EXPECT_EQ(reader->calls[0].keyword, std::nullopt);
  EXPECT_EQ(reader->calls[0].limit, 100u);
  EXPECT_EQ(reader->calls[1].keyword, "WARN");
  EXPECT_EQ(reader->calls[1].limit, 100000u);
}

TEST_F(AppToolsTest, SettingsToolsPassTheValueOnAndTheHostErrorBack) {
  auto host = std::make_shared<FakeSettingsHost>();
  const AgentCore a = agent().with_settings_host(host);
  host->snapshot = std::string(R"({"theme":"dark"})");
  EXPECT_EQ(run(a, "read_settings", ""), answered(R"({"theme":"dark"})"));
  host->snapshot = ErrorText{"設定を読めません"};
  EXPECT_EQ(run(a, "read_settings", ""), failed("error: 設定を読めません"));

  EXPECT_EQ(run(a, "edit_settings", R"({"settings":{"theme":"light"}})"),
            answered("アプリ全体の設定を更新しました"));
  EXPECT_EQ(run(a, "edit_local_settings", R"({"settings":null})"),
            answered("プロジェクトの設定を更新しました"));
  EXPECT_EQ(host->global_patches, (std::vector<json>{{{"theme", "light"}}}));
  EXPECT_EQ(host->local_patches, (std::vector<json>{nullptr}));

  host->patch_reply = ErrorText{"この会話はプロジェクトに属していません"};
  EXPECT_EQ(run(a, "edit_local_settings", R"({"settings":{}})"),
            failed("error: この会話はプロジェクトに属していません"));
  EXPECT_EQ(run(a, "edit_settings", R"({"settings":{}})"),
            failed("error: この会話はプロジェクトに属していません"));
}

TEST_F(AppToolsTest, ListModelsGivesTheHostTextOrItsError) {
  auto lister = std::make_shared<FakeModelLister>();
  const AgentCore a = agent().with_model_lister(lister);
  EXPECT_EQ(run(a, "list_models", "{}"), answered("model-a"));
  lister->reply = ErrorText{"llm: http 401"};
  EXPECT_EQ(run(a, "list_models", "{}"), failed("error: llm: http 401"));
}

TEST_F(AppToolsTest, ScheduleTaskPassesTheTextsUntrimmed) {
  auto scheduler = std::make_shared<FakeTaskScheduler>();
  const AgentCore a = agent().with_task_scheduler(scheduler);
  EXPECT_EQ(run(a, "schedule_task", R"({"title":" t ","prompt":"p","cron":" 0 9 * * * "})"),
            answered("task added"));
  scheduler->reply = ErrorText{"run_at を読めません"};
  EXPECT_EQ(run(a, "schedule_task", R"({"title":"t","prompt":"p","run_at":"明日"})"),
            failed("error: run_at を読めません"));
  ASSERT_EQ(scheduler->calls.size(), 2u);
  EXPECT_EQ(scheduler->calls[0].title, " t ");
  EXPECT_EQ(scheduler->calls[0].cron, " 0 9 * * * ");
  EXPECT_EQ(scheduler->calls[0].run_at, "");
  EXPECT_EQ(scheduler->calls[1].cron, "");
  EXPECT_EQ(scheduler->calls[1].run_at, "明日");
}

TEST_F(AppToolsTest, WebSearchClampsTheCount) {
  auto searcher = std::make_shared<FakeWebSearcher>();
  const AgentCore a = agent().with_web_searcher(searcher);
  const std::pair<std::string, uint64_t> cases[] = {{R"({"query":"q"})", 10},
                                                    {R"({"query":"q","count":0})", 1},
                                                    {R"({"query":"q","count":50})", 20},
                                                    {R"({"query":"q","count":20})", 20},
                                                    {R"({"query":"q","count":3})", 3}};
  for (const auto& [arguments, count] : cases) {
    SCOPED_TRACE(arguments);
    searcher->calls.clear();
    run(a, "web_search", arguments);
    ASSERT_EQ(searcher->calls.size(), 1u);
    EXPECT_EQ(searcher->calls[0].query, "q");
    EXPECT_EQ(searcher->calls[0].count, count);
  }
}

TEST_F(AppToolsTest, WebSearchAnswersHitsNoHitsOrTheHostError) {
  auto searcher = std::make_shared<FakeWebSearcher>();
  const AgentCore a = agent().with_web_searcher(searcher);
  EXPECT_EQ(run(a, "web_search", R"({"query":"q"})"),
            answered("検索結果は 0 件でした（クエリを言い換えて再検索してください）"));
  searcher->reply = FakeWebSearcher::Hits{{"A", "https://a.example/", " 説明 "},
                                          {"B", "https://b.example/", " "}};
  EXPECT_EQ(run(a, "web_search", R"({"query":"q"})"),
            answered("1. A\n   https://a.example/\n   説明\n\n2. B\n   https://b.example/"));
  searcher->reply = ErrorText{"検索 API キーがありません"};
  EXPECT_EQ(run(a, "web_search", R"({"query":"q"})"), failed("error: 検索 API キーがありません"));
}

TEST_F(AppToolsTest, FetchUrlHandsTheFetcherTheCheckedAddress) {
  auto fetcher = std::make_shared<FakeWebFetcher>();
  fetcher->reply = FetchedPage{"https://example.com/a%20b?q=1", "text/html",
                               "<p>one</p><script>x</script><p>two</p>", false};
  const AgentCore a = agent().with_web_fetcher(fetcher);
  EXPECT_EQ(run(a, "fetch_url", R"({"url":"  HTTPS://Example.COM:443/a b?q=1 "})"),
            answered("one\ntwo"));
  ASSERT_EQ(fetcher->calls.size(), 1u);
  EXPECT_EQ(fetcher->calls[0].url, "https://example.com/a%20b?q=1");
  EXPECT_FALSE(fetcher->calls[0].refresh);
}

TEST_F(AppToolsTest, FetchUrlRefusesBadAddressesBeforeFetching) {
  auto fetcher = std::make_shared<FakeWebFetcher>();
  const AgentCore a = agent().with_web_fetcher(fetcher);
  EXPECT_EQ(run(a, "fetch_url", R"({"url":"http://LocalHost:8080/"})"),
            failed("error: ローカル・プライベートネットワークの宛先は取得できません: localhost"));
  EXPECT_EQ(run(a, "fetch_url", R"({"url":"ftp://example.com/"})"),
            failed("error: http/https の URL だけ取得できます（指定: ftp）"));
  EXPECT_TRUE(fetcher->calls.empty());
}

TEST_F(AppToolsTest, FetchUrlChecksTheAddressTheFetchEndedAt) {
  auto fetcher = std::make_shared<FakeWebFetcher>();
  const AgentCore a = agent().with_web_fetcher(fetcher);
  fetcher->reply = FetchedPage{"http://192.168.0.1/admin", "text/html", "<p>secret</p>", false};
  EXPECT_EQ(run(a, "fetch_url", R"({"url":"https://example.com/"})"),
            failed("error: ローカル・プライベートネットワークの宛先は取得できません: 192.168.0.1"));

  // A redirect to another public address: links resolve against where the fetch ended.
  fetcher->reply = FetchedPage{"https://other.example/dir/page", "text/html",
                               R"(<a href="/x">X</a> <a href="y">Y</a>)", false};
  EXPECT_EQ(run(a, "fetch_url", R"({"url":"https://example.com/","mode":"links"})"),
            answered("- X — https://other.example/x\n- Y — https://other.example/dir/y"));
}

TEST_F(AppToolsTest, FetchUrlShowsTheAskedWindowAndPassesRefresh) {
  auto fetcher = std::make_shared<FakeWebFetcher>();
  fetcher->reply = FetchedPage{"https://example.com/", "text/plain", "a\nb\nc", false};
  const AgentCore a = agent().with_web_fetcher(fetcher);
  EXPECT_EQ(
      run(a, "fetch_url",
          R"({"url":"https://example.com/","mode":"raw","offset":2,"limit":1,"refresh":true})"),
      answered("b\n（行 2–2 を表示 / 全 3 行。続きは offset=3 で読める）"));
  ASSERT_EQ(fetcher->calls.size(), 1u);
  EXPECT_TRUE(fetcher->calls[0].refresh);

  fetcher->reply = ErrorText{"HTTP 404"};
  EXPECT_EQ(run(a, "fetch_url", R"({"url":"https://example.com/"})"), failed("error: HTTP 404"));
}

TEST_F(AppToolsTest, ToolHistoryAndTraceReadTheConversationsCalls) {
  const AgentCore a = agent().with_conversation_ids(std::string(kConversation), std::nullopt);
  EXPECT_EQ(run(a, "read_tool_history", "{}"),
            answered("このセッションではまだツールを実行していません"));
  EXPECT_EQ(
      run(a, "read_tool_trace", R"({"id":"nope"})"),
      failed("error: id `nope` の記録がありません。read_tool_history で id を確認してください。"));

  auto id =
      store::insert_tool_event(fixture_.store, kConversation, "exec", std::nullopt, std::nullopt);
  ASSERT_TRUE(id);
  ASSERT_TRUE(store::insert_tool_trace(fixture_.store, kConversation, *id, R"({"program":"ls"})",
                                       "out", false));
  EXPECT_EQ(run(a, "read_tool_history", "{}"),
            answered("･ exec {\"program\":\"ls\"} → out  [" + *id + "]\n"));
  const ToolCallResult trace = run(a, "read_tool_trace", json{{"id", *id}}.dump());
  EXPECT_EQ(trace.failure, std::nullopt);
  EXPECT_THAT(trace.output, ::testing::StartsWith("exec / "));
  EXPECT_THAT(trace.output, ::testing::EndsWith(" / 成功\n引数: {\"program\":\"ls\"}\n出力:\nout"));
}

}  // namespace app_tools_test
}  // namespace zor_core::agent
