/*
 * Sends commands through `invoke_handler` as the desktop shell would and compares the replies text
 * for text. A fixture builds an application state over a temporary store and an in-memory
 * credential store; a test seeds or breaks those, sends a name with a JSON or bytes payload, and
 * waits on a future that the reply callback fulfils, whichever thread the command ran on. A name
 * outside the table yields no reply at all, which the fixture turns into an empty optional.
 * Because the state shares the credential store and log sink with the fixture, a change made to
 * them between two calls shows in the next reply.
 */
#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "agent/tool_table.h"
#include "commands/tasks/task_commands.h"
#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/secrets/secrets.h"
#include "main/table_bodies.h"
#include "program/app_state.h"
#include "store/projects.h"
#include "store/stats.h"
#include "store/tasks.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "tools/registry.h"
#include "util/json/text_reader.h"
#include "util/sync.h"

namespace tarn_agent::commands {
// googletest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of `CommandError`; elsewhere a failed comparison would not print the code and message.
void PrintTo(const CommandError& error, std::ostream* out) {
  *out << (error.code == CommandError::Code::kRefused ? "refused: " : "fault: ") << error.message;
}
}  // namespace tarn_agent::commands

namespace tarn_agent::main {
namespace dispatcher_test {

using ipc::CallReply;
using Kind = CallReply::Kind;
namespace store = zor_core::store;

using Code = ipc::ErrorCode;

// The text is JSON already, so a command that answers with a string is expected with its quotes,
// as in `value(R"("stored")")`, and one with nothing to say as `value("null")`. A value carries no
// error code.
CallReply value(std::string text) { return {Kind::kValue, std::move(text), std::nullopt}; }
// Most rejections here are refusals; a fault is named.
CallReply rejection(std::string text, Code code = Code::kRefused) {
  // The code is part of the expected reply, so a fault sent as a refusal fails a test even when
  // the text matches.
  return {Kind::kRejection, std::move(text), code};
}

// Every test gets a fresh instance, with its own folder, store, credentials and pool, so nothing a
// test writes or breaks reaches the next one. Member order matters: later members are built from
// earlier ones and destroyed before them.
class CommandDispatch : public testing::Test {
 protected:
  // Runs once all members are initialized, so the folder, paths, log channel and credentials are
  // ready, while the sink, state and app handle are still null and get filled here.
  CommandDispatch() {
    // Must come before the state below, which is handed this sink.
    sink_ = std::make_shared<infra::logging::LogSink>(lines_.first);
    // The state receives the same sink and credential store that the fixture keeps. That is how a
    // test can lock or break the store behind a command's back.
    state_ = std::make_unique<program::AppState>(
        paths_, std::make_shared<store::Store>(zor_test::open_test_store(dir_.path())), sink_,
        credentials_);
    app_ = std::make_shared<ipc::RecordingAppHandle>();
  }

  // Invokes like the shell; the reply, waited for when the command runs as a task.
  std::optional<CallReply> invoke(std::string name, nlohmann::json args,
                                  std::shared_ptr<ipc::AppHandle> app = nullptr) {
    // Fixing the payload type as JSON lets callers write brace lists such as `{{"id", task->id}}`;
    // raw bytes go through `invoke_payload`.
    return invoke_payload(std::move(name), std::move(args), std::move(app));
  }
  // An empty optional means that the handler did not know the name; a rejection is still a reply
  // and comes back as a `CallReply`.
  std::optional<CallReply> invoke_payload(std::string name,
                                          std::variant<nlohmann::json, ipc::Bytes> payload,
                                          std::shared_ptr<ipc::AppHandle> app = nullptr) {
    // Shared, because the callback may run on a worker and has to keep the promise alive by
    // itself. The pointer also keeps the lambda copyable, which a captured `std::promise` would
    // not be. A second reply would make `set_value` throw.
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto future = promise->get_future();
    // Without an app handle of its own the call uses the fixture's recording one.
    ipc::Call call{std::move(name), std::move(payload), app ? app : app_,
                   ipc::ReplySender([promise](CallReply r) { promise->set_value(std::move(r)); })};
    // An unhandled call must leave the sender untouched. Returning here is also necessary: nobody
    // would fulfil the promise, and since this function still holds it, `get` would block forever.
    if (!invoke_handler(call, pool_, *state_)) {
      EXPECT_FALSE(call.reply.used());
      return std::nullopt;
    }
    // Returns at once if the command replied inside the handler and otherwise blocks until the
    // worker has replied.
    return future.get();
  }

  // The store that the commands themselves use, for seeding rows and for checking effects that a
  // reply of `null` does not show.
  store::Store& db() { return *state_->store; }

  zor_test::TempDir dir_;
  const infra::DataPaths paths_ = infra::DataPaths::in(dir_.path() / infra::kAppIdentifier);
  // No test drains the receiver, which an unbounded channel permits. Declared before `sink_`, the
  // pair outlives the fixture's hold on the sink.
  std::pair<zor_core::sync::Sender<std::string>, zor_core::sync::Receiver<std::string>> lines_ =
      zor_core::sync::unbounded<std::string>();
  std::shared_ptr<infra::logging::LogSink> sink_;
  // Same object as in the state; `fail_always`, `fail_next_remove` and `lock` on it decide what
  // the key commands meet.
  std::shared_ptr<infra::secrets::MemoryCredentialStore> credentials_ =
      std::make_shared<infra::secrets::MemoryCredentialStore>();
  std::unique_ptr<program::AppState> state_;
  std::shared_ptr<ipc::RecordingAppHandle> app_;
  // Declared last and so destroyed first, while the state and store that its tasks work on still
  // exist.
  infra::WorkerPool pool_{2};
};

// Names are matched exactly: a capital letter or a space at either end is enough to miss the
// table.
TEST_F(CommandDispatch, NamesOutsideTheTableAreNotHandled) {
  for (const char* name : {"Load_chat", " load_chat", "load_chat ", "nope"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(invoke(name, nlohmann::json::object()), std::nullopt);
  }
  // The name goes into the text untrimmed, hence the two spaces: one from the sentence, one from
  // the name.
  EXPECT_EQ(ipc::command_not_found_text(" load_chat"), "Command  load_chat not found");
}

// One row of the table below. The arguments are kept as text and parsed in the loop, so a row can
// hold any JSON shape, including an array in place of an object.
struct ArgCase {
  const char* name;
  const char* command;
  const char* args;  // JSON text
  const char* rejection;
};

// Arguments are read key by key in the order of the command's table entry, and the first key that
// fails settles the reply. With `title` 7 and `convId` false, `rename_conversation` therefore
// complains about `convId`.
TEST_F(CommandDispatch, ArgumentFailuresAreRejectedBeforeTheBody) {
  // The texts are compared whole, so wording and quoting are part of what the page may rely on. An
  // array counts as an object without keys: `["x"]` gives the missing-key text. An optional key
  // may be absent, yet a value of the wrong type is still refused. In the settings row the
  // complaint is about the 7 in `compact`, not the 1 in `theme`.
  const ArgCase cases[] = {
      {"missing key", "load_chat", "{}", "command load_chat missing required key convId"},
      {"null for a text", "load_chat", R"({"convId":null})",
       "invalid args `convId` for command `load_chat`: invalid type: null, expected a string"},
      {"number for a text", "load_chat", R"({"convId":5})",
       "invalid args `convId` for command `load_chat`: invalid type: integer `5`, expected a "
       "string"},
      {"arguments not an object", "load_chat", "[\"x\"]",
       "command load_chat missing required key convId"},
      {"first wrong key in table order wins", "rename_conversation",
       R"({"title":7,"convId":false})",
       "invalid args `convId` for command `rename_conversation`: invalid type: boolean `false`, "
       "expected a string"},
      {"missing before wrong", "set_conversation_archived", R"({"archived":"yes"})",
       "command set_conversation_archived missing required key convId"},
      {"null for a flag", "set_task_enabled", R"({"id":"t","enabled":null})",
       "invalid args `enabled` for command `set_task_enabled`: invalid type: null, expected a "
       "boolean"},
      {"string for an optional flag", "list_conversations", R"({"includeTasks":"yes"})",
       "invalid args `includeTasks` for command `list_conversations`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"number for an optional text", "list_tasks", R"({"projectId":3})",
       "invalid args `projectId` for command `list_tasks`: invalid type: integer `3`, expected a "
       "string"},
      {"missing JSON value", "save_task_local_settings", R"({"taskId":"t"})",
       "command save_task_local_settings missing required key overrides"},
      {"record that is no object", "test_mcp_server", R"({"config":null})",
       "invalid args `config` for command `test_mcp_server`: invalid type: null, expected struct "
       "McpServerConfig"},
      {"record refused by its reader", "save_settings", R"({"settings":{"theme":1,"compact":7}})",
       "invalid args `settings` for command `save_settings`: invalid type: integer `7`, expected "
       "a boolean"},
      {"choice outside the names", "install_package",
       R"({"manager":"npm","kind":"cli","package":"x"})",
       "invalid args `manager` for command `install_package`: unknown variant `npm`, expected "
       "one of `pnpm`, `uv`, `cargo`, `scoop`"},
      {"choice of the wrong type", "uninstall_package",
       R"({"manager":"uv","kind":1,"package":"x"})",
       "invalid args `kind` for command `uninstall_package`: invalid type: integer `1`, expected "
       "string or map"},
      {"async command, missing key", "start_turn", R"({"convId":"c"})",
       "command start_turn missing required key text"},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Asserted apart from the command, so that a typing error in a row is not mistaken for a
    // rejection by the dispatcher.
    auto args = zor_core::json::parse_value(c.args);
    ASSERT_TRUE(args);
    EXPECT_EQ(invoke(c.command, *args), rejection(c.rejection));
  }
}

TEST_F(CommandDispatch, ReadableArgumentsReachTheBody) {
  // Optional keys may be missing or null; the body sees what was read.
  EXPECT_EQ(invoke("list_conversations", *zor_core::json::parse_value("{}")), value("[]"));
  // `projectId` is missing in one text and null in the other. Both get past the reader, since the
  // answer is the body's own: it looked for conversation `c` in an empty store.
  for (const char* args : {R"({"convId":"c"})", R"({"convId":"c","projectId":null})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(invoke("move_conversation_to_project", *zor_core::json::parse_value(args)),
              rejection("not found: conversation c"));
  }
  // A null JSON value is an argument like any other: the body runs and looks the project up.
  EXPECT_EQ(invoke("save_project_local_settings",
                   *zor_core::json::parse_value(R"({"projectId":"t","overrides":null})")),
            rejection("not found: project t"));
}

// A bare text is neither a reply nor an error: a body says which it is.
static_assert(!std::is_convertible_v<std::string, commands::BodyResult>);
// String literals need their own check, because `const char*` could convert by another constructor
// than `std::string` does.
static_assert(!std::is_convertible_v<const char*, commands::BodyResult>);
// Stricter than the checks above: `is_constructible` also rules out an explicit construction from
// text.
static_assert(!std::is_constructible_v<commands::ReplyJson, std::string>);
// Holds even where the command's value is itself a string, the case in which a plain `return
// text;` would be easiest to write by mistake.
static_assert(!std::is_convertible_v<std::string, commands::Reply<std::string>>);
static_assert(!std::is_convertible_v<const char*, commands::Reply<std::string>>);

// The page receives the message alone (the cases above); the program can tell a refusal from a
// fault.
TEST_F(CommandDispatch, FailuresAreRefusalsOrFaults) {
  using Code = commands::CommandError::Code;
  // Calls the table entry on this thread without `invoke_handler` or the pool, so the test sees
  // the body's own result before it is turned into a reply.
  const auto run = [&](std::string_view name, const std::string& args) {
    const CommandDescriptor* entry = find_command(name);
    EXPECT_NE(entry, nullptr) << name;
    const commands::CommandContext context{entry->name, *app_, app_};
    return entry->run(context, *state_, *zor_core::json::parse_value(args));
  };
  struct Case {
    const char* name;
    const char* command;
    // A `std::string`, unlike in `ArgCase`, because the last row puts its text together at run
    // time.
    std::string args;
    Code code;
    std::string message;
  };
  // Stays in force until the `nullopt` at the end of the test, so the refusals below are reached
  // with a failing keyring too. The last row shows an order: 1281 characters take 2562 bytes in
  // UTF-16, over the limit of 2560, and that refusal wins over the keyring's fault. With 1280
  // characters the size would be exactly 2560.
  credentials_->fail_always(infra::secrets::SecretError::locked("locked"));
  const Case cases[] = {
      {"unreadable argument", "load_chat", "{}", Code::kRefused,
       "command load_chat missing required key convId"},
      {"id naming nothing", "delete_task", R"({"id":"t1"})", Code::kRefused, "not found: task t1"},
      {"a rule says no", "create_task",
       R"({"title":" ","kind":"prompt","payload":"p","schedule":"once","runAt":"","cron":""})",
       Code::kRefused, commands::tasks::kBlankTitle},
      {"keyring failure", "clear_api_key", "{}", Code::kFault,
       "Couldn't access platform secure storage: locked"},
      {"keyring failure of a secret", "set_secret", R"({"key":"K","value":"v"})", Code::kFault,
       "Couldn't access platform secure storage: locked"},
      {"keyring refused the key", "save_api_key", R"({"key":"k"})", Code::kFault,
       "Couldn't access platform secure storage: locked"},
      {"a key over the keyring's limits", "save_api_key",
       R"({"key":")" + std::string(1281, 'k') + R"("})", Code::kRefused,
       "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
  };
  // The blank-title row passes a single space, so blank covers more than empty, and its empty
  // `runAt` is not what gets reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commands::BodyResult result = run(c.command, c.args);
    ASSERT_FALSE(result);
    // The extra parentheses are needed: the preprocessor would otherwise split the braced
    // initializer at its comma into two macro arguments.
    EXPECT_EQ(result.error(), (commands::CommandError{c.code, c.message}));
  }
  credentials_->fail_always(std::nullopt);
}

// The reply carries the code beside the text; a fault is logged once, a refusal not at all.
TEST_F(CommandDispatch, TheCodeReachesTheReplyAndAFaultTheLog) {
  namespace log = zor_core::log;
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    CallReply reply;
    // True when exactly one `kCommandFailed` event is expected, false when none is.
    bool logged;
  };
  credentials_->fail_always(infra::secrets::SecretError::locked("locked"));
  const Case cases[] = {
      {"refusal", "delete_task", R"({"id":"t1"})", rejection("not found: task t1"), false},
      {"refused argument, async", "start_turn", R"({"convId":"c"})",
       rejection("command start_turn missing required key text"), false},
      {"fault", "clear_api_key", "{}",
       rejection("Couldn't access platform secure storage: locked", Code::kFault), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row, opened before the call, so an event of an earlier row cannot be
    // counted here. The events are read after the reply has arrived; for a command run on the pool
    // this needs the failure to be logged before the reply is sent.
    zor_test::LogCapture capture;
    EXPECT_EQ(invoke(c.command, *zor_core::json::parse_value(c.args)), c.reply);
    std::vector<log::Event> failed;
    for (log::Event& event : capture.events()) {
      // Other events may be captured as well, so they are picked by message before counting.
      if (event.message == kCommandFailed) failed.push_back(std::move(event));
    }
    if (!c.logged) {
      EXPECT_TRUE(failed.empty());
      continue;
    }
    // Asserted, not expected, because the lines below index into the vector; the same goes for the
    // field count.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::kError);
    EXPECT_EQ(failed[0].target, "tarn_agent::main");
    ASSERT_EQ(failed[0].fields.size(), 2u);
    EXPECT_EQ(failed[0].fields[0].name, "command");
    EXPECT_EQ(failed[0].fields[0].value, c.command);
    EXPECT_EQ(failed[0].fields[1].name, "error");
    // The log holds the same text that the page was given, so the two can be matched.
    EXPECT_EQ(failed[0].fields[1].value, c.reply.text);
  }
  credentials_->fail_always(std::nullopt);
}

// Bytes have no keys, so reading the first argument fails whatever they contain.
TEST_F(CommandDispatch, BytesPayloadFailsAtTheFirstKey) {
  EXPECT_EQ(invoke_payload("load_chat", ipc::Bytes{1, 2}),
            rejection("command load_chat expected a value for key convId but the IPC call used "
                      "a bytes payload"));
  // `projectId` may be left out of a JSON payload, but a bytes payload is refused for it all the
  // same, even an empty one.
  EXPECT_EQ(invoke_payload("list_tasks", ipc::Bytes{}),
            rejection("command list_tasks expected a value for key projectId but the IPC call "
                      "used a bytes payload"));
  // A command without arguments reads nothing from it.
  EXPECT_EQ(invoke_payload("reset_round_stats", ipc::Bytes{1}), value("null"));
}

// The services a body names come from the state the handler is given.
TEST_F(CommandDispatch, BodiesGetTheServicesOfTheStateTheHandlerIsGiven) {
  // A second state with its own folder and store. Sink and credentials are shared with the
  // fixture's state, so the replies compared below can differ only through what is separate.
  zor_test::TempDir other_dir;
  program::AppState other(
      infra::DataPaths::in(other_dir.path() / infra::kAppIdentifier),
      std::make_shared<store::Store>(zor_test::open_test_store(other_dir.path())), sink_,
      credentials_);
  ASSERT_TRUE(store::insert_project(*other.store, "elsewhere", other_dir.path().string()));
  // Like `invoke_payload`, but with the state chosen by the caller; the fixture's helper is bound
  // to `state_`.
  const auto run = [&](program::AppState& state, const char* name) {
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto future = promise->get_future();
    ipc::Call call{name, nlohmann::json::object(), app_,
                   ipc::ReplySender([promise](CallReply r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(invoke_handler(call, pool_, state));
    return future.get();
  };
  // Asked after the insert into the other store: an empty list proves that the project did not
  // land in, or get read from, the wrong one.
  EXPECT_EQ(run(*state_, "list_projects"), value("[]"));
  const CallReply listed = run(other, "list_projects");
  // Searches for the quoted name instead of comparing the whole reply, which also holds generated
  // values.
  EXPECT_NE(listed.text.find("\"elsewhere\""), std::string::npos) << listed.text;
  // The data folders are each state's own.
  const CallReply folders = run(other, "get_data_folders");
  EXPECT_NE(folders.text.find(other_dir.path().string()), std::string::npos) << folders.text;
  // The reverse check: without it, a reply that listed the folders of both states would pass.
  EXPECT_EQ(run(*state_, "get_data_folders").text.find(other_dir.path().string()),
            std::string::npos);
}

// The pool starts a worker for every task, so an async body may even reply before the handler
// returns; what holds is that it never runs on the calling (the window's) thread.
TEST_F(CommandDispatch, AsyncCommandRunsOffTheCallingThread) {
  // A pool of its own, so the fixture's workers have no part in the result.
  infra::WorkerPool one(1);
  using Replied = std::pair<std::thread::id, CallReply>;
  auto promise = std::make_shared<std::promise<Replied>>();
  ipc::Call call{"generate_title", nlohmann::json::object(), app_,
                 ipc::ReplySender([promise](CallReply r) {
                   // The thread is noted inside the callback, as that is the place where the reply
                   // is delivered.
                   promise->set_value({std::this_thread::get_id(), std::move(r)});
                 })};
  EXPECT_TRUE(invoke_handler(call, one, *state_));
  // Taking the future after the call is fine: a value set earlier waits in the shared state.
  const Replied replied = promise->get_future().get();
  EXPECT_NE(replied.first, std::this_thread::get_id());
  // `convId` is missing, so the body does no real work; even this early rejection is answered from
  // the worker and not from the caller.
  EXPECT_EQ(replied.second, rejection("command generate_title missing required key convId"));
}

// A deletion is not idempotent: the second one is refused as not found, and so is any later change
// to the same id.
TEST_F(CommandDispatch, DeleteTaskTwice) {
  auto task = store::insert_task(db(), "t", store::TaskKind::kPrompt, "p",
                                 {store::TaskSchedule::Kind::kOnce, "2030-01-01T00:00:00Z"},
                                 std::nullopt, std::nullopt);
  ASSERT_TRUE(task);
  // An extra key changes nothing.
  EXPECT_EQ(invoke("delete_task", {{"id", task->id}, {"extra", {1, 2}}}), value("null"));
  EXPECT_EQ(invoke("delete_task", {{"id", task->id}}), rejection("not found: task " + task->id));
  EXPECT_EQ(invoke("set_task_enabled", {{"id", task->id}, {"enabled", true}}),
            rejection("not found: task " + task->id));
}

TEST_F(CommandDispatch, SetTaskEnabledWritesTheFlag) {
  auto task = store::insert_task(db(), "t", store::TaskKind::kTool, "{}",
                                 {store::TaskSchedule::Kind::kCron, "0 0 9 * * *"}, std::nullopt,
                                 std::nullopt);
  ASSERT_TRUE(task);
  EXPECT_EQ(invoke("set_task_enabled", {{"id", task->id}, {"enabled", false}}), value("null"));
  // Read back from the store, because the reply `null` says nothing about the row.
  EXPECT_FALSE(store::task_by_id(db(), task->id)->enabled);
}

TEST_F(CommandDispatch, StatisticsCommands) {
  // With no rows the average is `0.0`, not the `null` that a division of zero by zero would end up
  // as.
  EXPECT_EQ(invoke("get_round_stats", nlohmann::json::object()),
            value(R"({"response_count":0,"total_rounds":0,"avg_rounds":0.0,"max_rounds_used":0,)"
                  R"("min_rounds_used":0,"recent":[]})"));
  ASSERT_TRUE(store::insert_round_stat(db(), 3, 50));
  ASSERT_TRUE(store::insert_round_stat(db(), 4, 50));
  auto stats = invoke("get_round_stats", nlohmann::json::object());
  ASSERT_TRUE(stats);
  // Rounds 3 and 4 add up to 7 over 2 responses, hence 3.5. The match stops before the recent
  // rows, which carry generated times.
  EXPECT_NE(stats->text.find(R"("response_count":2,"total_rounds":7,"avg_rounds":3.5,)"),
            std::string::npos)
      << stats->text;
  EXPECT_EQ(invoke("reset_round_stats", nlohmann::json::object()), value("null"));
  EXPECT_EQ(store::round_stats_summary(db())->response_count, 0);

  EXPECT_EQ(invoke("get_tool_stats", nlohmann::json::object()), value("[]"));
  ASSERT_TRUE(store::record_tool_success(db(), "read_file", "a"));
  ASSERT_TRUE(store::record_tool_failure(db(), "read_file", "a", "boom"));
  auto tools = invoke("get_tool_stats", nlohmann::json::object());
  ASSERT_TRUE(tools);
  // `rfind` with position 0 is a prefix test; the prefix ends just before the first timestamp. One
  // success and one failure give `call_count` 1 and `failure_count` 1, so `call_count` is not the
  // total of both.
  EXPECT_EQ(tools->text.rfind(R"([{"tool_name":"read_file","call_count":1,"failure_count":1,)"
                              R"("last_error":"boom","first_used_at":)",
                              0),
            0u)
      << tools->text;
  EXPECT_EQ(invoke("reset_tool_stats", nlohmann::json::object()), value("null"));
  EXPECT_EQ(invoke("get_tool_stats", nlohmann::json::object()), value("[]"));
}

TEST_F(CommandDispatch, ListProjectsNewestFirst) {
  EXPECT_EQ(invoke("list_projects", nlohmann::json::object()), value("[]"));
  infra::settings::Settings settings;
  infra::settings::TrustRecord trust(infra::DataPaths::in(dir_.path()));
  // Creates the project that the assertions below expect second, named `tarn-agent` and rooted at
  // `workspace` in the temporary folder.
  program::ensure_initial_project(db(), settings, trust);
  auto later = store::insert_project(db(), "b", "/tmp/b");
  ASSERT_TRUE(later);
  auto reply = invoke("list_projects", nlohmann::json::object());
  ASSERT_TRUE(reply);
  auto projects = zor_core::json::parse_value(reply->text);
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 2u);
  // The project inserted last comes first. Its id is compared because the store generates it.
  EXPECT_EQ((*projects)[0]["id"], later->id);
  EXPECT_EQ((*projects)[1]["name"], "tarn-agent");
  EXPECT_EQ((*projects)[1]["root_path"], (dir_.path() / "workspace").string());
}

// Two sources are kept apart here: `api_key_registered` asks whether a chat client exists,
// `api_key_stored` what the credential store holds. They may disagree, as they do between storing
// the key and refreshing the client.
TEST_F(CommandDispatch, ApiKeyRegisteredFollowsTheClientSlot) {
  EXPECT_EQ(invoke("api_key_registered", nlohmann::json::object()), value("false"));
  // Goes straight to the credential store, past the commands, so no client is built yet.
  ASSERT_TRUE(infra::secrets::store_api_key(*credentials_, "sk-test"));
  // The presence of a client decides, not the credential store; api_key_stored is the store.
  EXPECT_EQ(invoke("api_key_registered", nlohmann::json::object()), value("false"));
  EXPECT_EQ(invoke("api_key_stored", nlohmann::json::object()), value(R"("stored")"));
  // Builds the client from the stored key; from here on both sources agree.
  ASSERT_TRUE(app::refresh_llm_client(state_->model, state_->settings, *state_->credentials,
                                      state_->settings_save.retire_sessions));
  EXPECT_EQ(invoke("api_key_registered", nlohmann::json::object()), value("true"));

  // A failed deletion is the reply, and the client is not rebuilt.
  credentials_->fail_next_remove(infra::secrets::SecretError::locked("locked"));
  // The failure applies to one removal only, so the second `clear_api_key` below succeeds without
  // a reset.
  EXPECT_EQ(invoke("clear_api_key", nlohmann::json::object()),
            rejection("Couldn't access platform secure storage: locked", Code::kFault));
  EXPECT_EQ(invoke("api_key_registered", nlohmann::json::object()), value("true"));

  // A successful deletion takes effect in both places: the key leaves the store and the client
  // goes away.
  EXPECT_EQ(invoke("clear_api_key", nlohmann::json::object()), value("null"));
  EXPECT_EQ(infra::secrets::read_api_key(*credentials_), std::nullopt);
  EXPECT_EQ(invoke("api_key_registered", nlohmann::json::object()), value("false"));
  EXPECT_EQ(invoke("api_key_stored", nlohmann::json::object()), value(R"("absent")"));
}

// The key's state says why it cannot be known, and looking never prompts: only the user's unlock
// does, once, and a key it opens gets the chat its client.
TEST_F(CommandDispatch, TheKeyStateSaysWhyAndOnlyTheUnlockPrompts) {
  using infra::secrets::SecretError;
  ASSERT_TRUE(infra::secrets::store_api_key(*credentials_, "sk-test"));
  // Locked, with a prompt that will be turned down.
  credentials_->lock(/*accept=*/false);
  // Repeated, so that a prompt on a later visit would show in the count as well.
  for (int visit = 0; visit < 3; ++visit) {
    EXPECT_EQ(invoke("api_key_stored", nlohmann::json::object()), value(R"("locked")"));
  }
  EXPECT_EQ(credentials_->prompts(), 0u);
  // The declined prompt is counted once, and the answer is the unchanged state, not a rejection.
  EXPECT_EQ(invoke("unlock_keyring", nlohmann::json::object()), value(R"("locked")"));
  EXPECT_EQ(credentials_->prompts(), 1u);
  EXPECT_EQ(invoke("api_key_registered", nlohmann::json::object()), value("false"));

  // `lock` does not reset the prompt count, so the accepted prompt brings it to 2.
  credentials_->lock(/*accept=*/true);
  EXPECT_EQ(invoke("unlock_keyring", nlohmann::json::object()), value(R"("stored")"));
  EXPECT_EQ(credentials_->prompts(), 2u);
  // No refresh is called in between: the unlock command itself gave the chat its client.
  EXPECT_EQ(invoke("api_key_registered", nlohmann::json::object()), value("true"));
  EXPECT_EQ(invoke("unlock_keyring", nlohmann::json::object()), value(R"("stored")"));
  EXPECT_EQ(credentials_->prompts(), 2u);  // nothing was locked

  const std::pair<SecretError, const char*> failing[] = {
      {SecretError::no_service("not provided by any .service files"), R"("no_service")"},
      {SecretError::failure("boom"), R"("unreadable")"},
  };
  // Both commands report a failing keyring as a state with a normal reply, whereas `clear_api_key`
  // turns such a failure into a fault.
  for (const auto& [error, state] : failing) {
    credentials_->fail_always(error);
    EXPECT_EQ(invoke("api_key_stored", nlohmann::json::object()), value(state));
    EXPECT_EQ(invoke("unlock_keyring", nlohmann::json::object()), value(state));
  }
  credentials_->fail_always(std::nullopt);
}

TEST_F(CommandDispatch, LoadLogsFallsBackToRecentLinesWithoutALogFile) {
  EXPECT_EQ(invoke("load_logs", nlohmann::json::object()), value("[]"));
  // The newline ends a line and does not start another, so this adds two entries and no empty
  // third. The quotes return escaped, since the reply is JSON.
  infra::logging::append_log_lines("first\nsecond \"q\"\n", *sink_);
  EXPECT_EQ(invoke("load_logs", nlohmann::json::object()), value(R"(["first","second \"q\""])"));
  // Once the file has lines, they are the reply.
  dir_.write("ai.tarnagent.desktop/logs/zor.log", "from file\n");
  // The file replaces the lines kept in memory; `first` and `second` are not merged in.
  EXPECT_EQ(invoke("load_logs", nlohmann::json::object()), value(R"(["from file"])"));
}

TEST_F(CommandDispatch, BuiltinToolsInTableOrder) {
  auto reply = invoke("get_builtin_tools", nlohmann::json::object());
  ASSERT_TRUE(reply);
  auto tools = zor_core::json::parse_value(reply->text);
  ASSERT_TRUE(tools);
  const auto catalogue = zor_core::agent::builtin_tool_catalogue();
  // Asserted so that the loop below cannot index past the end of the reply.
  ASSERT_EQ(tools->size(), catalogue.size());
  // Pins the number of built-in tools: adding or removing one means changing this figure too.
  ASSERT_EQ(catalogue.size(), 38u);
  // Compared index by index, so a tool in the wrong place fails even if the set is complete.
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    EXPECT_EQ((*tools)[i]["name"], catalogue[i].name);
    EXPECT_EQ((*tools)[i]["default_skip_approval"], catalogue[i].default_skip_approval);
  }
}

}  // namespace dispatcher_test
}  // namespace tarn_agent::main
