/*
 * Runs the settings, secret, runtime detection and trust commands through the dispatcher, then
 * checks the reply against what reached the settings file, the memory and the credential store.
 * Most tests take the current record from the state, change a few keys and send the whole record
 * back. The concurrency tests skip the dispatcher and call the save function from several threads,
 * since there the meeting of the saves is the point. A second fixture starts from a vault whose
 * settings are held back until the fingerprint that was shown is sent back.
 */
#include "commands/settings/settings_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "app/dotenv.h"
#include "app/dotenv_gate.h"
#include "app/settings_save.h"
#include "infra/child_env/child_env.h"
#include "infra/file_locations.h"
#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/settings_file.h"
#include "infra/worker_pool.h"
#include "main/dispatcher.h"
#include "program/app_state.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/json/text_reader.h"
#include "util/sync.h"

namespace tarn_agent::commands::settings {
namespace settings_commands_test {

namespace fs = std::filesystem;
namespace cfg = infra::settings;
using ipc::CallReply;
using Kind = CallReply::Kind;
using nlohmann::json;

// A file that is missing or can't be opened reads as an empty string, so callers need no separate
// check. Binary mode keeps the bytes as they are for the before and after comparisons.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SettingsCommands : public testing::Test {
 protected:
  SettingsCommands() {
    // The receiving end is gone once the constructor returns, so log lines can't be inspected in
    // this fixture.
    auto [tx, rx] = zor_core::sync::unbounded<std::string>();
    state_ = std::make_unique<program::AppState>(
        paths_, std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())),
        std::make_shared<infra::logging::LogSink>(std::move(tx)), credentials_,
        program::AppStateParts{.settings = cfg::load_settings_from(paths_.settings_json_path(),
                                                                   cfg::LoadMode::kReadOnly)});
    app_ = std::make_shared<ipc::RecordingAppHandle>();
  }

  // Returns only once the reply has been sent, so a test's commands run strictly one after the
  // other and the file can be read straight afterwards.
  CallReply invoke(std::string name, json args) {
    // Shared between this frame and the reply lambda, since a std::promise can't be copied. It
    // takes one value: a second reply would make set_value throw.
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto future = promise->get_future();
    ipc::Call call{std::move(name), std::move(args), app_,
                   ipc::ReplySender([promise](CallReply r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(main::invoke_handler(call, pool_, *state_));
    return future.get();
  }
  // A rejection marks the test as failed but lets it go on, and text that is no JSON comes back as
  // null. Commands with nothing to report reply null, which is why tests compare their value with
  // nullptr.
  json value_of(std::string name, json args = json::object()) {
    CallReply reply = invoke(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, Kind::kValue) << reply.text;
    auto value = zor_core::json::parse_value(reply.text);
    return value ? *value : json();
  }
  std::string rejection_of(std::string name, json args) {
    CallReply reply = invoke(std::move(name), std::move(args));
    EXPECT_EQ(reply.kind, Kind::kRejection) << reply.text;
    return reply.text;
  }
  // Parses the raw file without the settings codec, so a test sees the keys as stored and no
  // defaults filled in. A missing file gives null.
  json saved_file() {
    auto value = zor_core::json::parse_value(read_file(paths_.settings_json_path()));
    return value ? *value : json();
  }
  // The save command takes a complete record, so this fetches the one in force and lays the
  // changes over it. Keys are replaced whole: giving "mcp_servers" swaps the entire list. As the
  // record is fetched at the time of the call, changes a test made to the state beforehand are
  // part of it.
  json settings_with(json changes) {
    json record = value_of("get_settings");
    for (auto& [key, value] : changes.items()) record[key] = value;
    return json{{"settings", record}};
  }

  // The order of these members matters: paths_ is computed from dir_, the constructor body builds
  // state_ from both, and pool_ is destroyed first so that no job outlives the state.
  zor_test::TempDir dir_;
  const tarn_agent::infra::DataPaths paths_ =
      tarn_agent::infra::DataPaths::in(dir_.path() / "local" / tarn_agent::infra::kAppIdentifier);
  // Held here as well as by the state, so a test can look up directly under which name a secret
  // was stored.
  std::shared_ptr<infra::secrets::MemoryCredentialStore> credentials_ =
      std::make_shared<infra::secrets::MemoryCredentialStore>();
  // A pointer, so that a test needing other start conditions can put a newly built state in its
  // place.
  std::unique_ptr<program::AppState> state_;
  std::shared_ptr<ipc::RecordingAppHandle> app_;
  infra::WorkerPool pool_{1};
};

TEST_F(SettingsCommands, SaveNormalisesTheProviderInFileAndMemory) {
  // The empty, the blank and the short name each end up as "opencode_go". Memory is asked as well
  // as the file, because normalising just the written copy would leave the two apart.
  for (const char* provider : {"", "  ", "opencode"}) {
    EXPECT_EQ(value_of("save_settings", settings_with({{"provider", provider}})), nullptr);
    EXPECT_EQ(saved_file()["provider"], "opencode_go");
    EXPECT_EQ(value_of("get_settings")["provider"], "opencode_go");
  }
}

TEST_F(SettingsCommands, ADuplicatedServerIdLeavesTheFileAlone) {
  // This first save makes sure there is a file with known content; without it, both readings could
  // be empty and the comparison would prove nothing.
  ASSERT_EQ(value_of("save_settings", settings_with({{"theme", "light"}})), nullptr);
  const std::string before = read_file(paths_.settings_json_path());
  json server{{"id", "a"}, {"name", "A"}, {"command", "x"}};
  EXPECT_EQ(rejection_of("save_settings", settings_with({{"mcp_servers", {server, server}}})),
            "MCP server ID 'a' is duplicated");
  EXPECT_EQ(read_file(paths_.settings_json_path()), before);
}

// The command's argument record, as settings-probe read-arg reads it too: a bad record wrapped
// with the key, a missing key or a byte payload named as such, the argument left as it was, the
// record's array form refused.
TEST(SaveSettingsArgument, FailuresAreWrappedAndTheArgumentIsKept) {
  struct Case {
    std::string args;
    std::string want_error;  // "" for success
  };
  const std::string prefix = "invalid args `settings` for command `save_settings`: ";
  // max_turns is another name for max_rounds: giving both counts as a duplicate field, and in the
  // last case max_turns 4 arrives as max_rounds 4. That case also shows that unknown keys, inside
  // the record or beside it, are ignored, and that absent fields take their defaults.
  const Case cases[] = {
      {"{}", "command save_settings missing required key settings"},
      {R"({"settings": null})", prefix + "invalid type: null, expected struct Settings"},
      {R"({"settings": "x"})", prefix + R"(invalid type: string "x", expected struct Settings)"},
      {R"({"settings": true})", prefix + "invalid type: boolean `true`, expected struct Settings"},
      {R"({"settings": []})", prefix + "invalid type: sequence, expected struct Settings"},
      {R"({"settings": [true, "light"]})",
       prefix + "invalid type: sequence, expected struct Settings"},
      {R"({"settings": {"theme": 1, "compact": 7}})",
       prefix + "invalid type: integer `7`, expected a boolean"},
      {R"({"settings": {"max_rounds": 1, "max_turns": 1}})",
       prefix + "duplicate field `max_rounds`"},
      {R"({"settings": {"compact": null}})", prefix + "invalid type: null, expected a boolean"},
      {R"({"settings": {"anything": [{"no": "field"}], "max_turns": 4}, "other": 1})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto args = zor_core::json::parse_value(c.args);
    ASSERT_TRUE(args);
    // The reader gets a pointer to a value it could change, so a copy is taken first and compared
    // on success and failure alike.
    const json before = *args;
    auto read = ipc::read_args("save_settings", SaveSettingsArgs::fields(), &*args);
    EXPECT_EQ(*args, before);
    if (c.want_error.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->settings.provider, "opencode_go");
      EXPECT_EQ(read->settings.default_left_view, "sessions");
      EXPECT_EQ(read->settings.max_rounds, 4u);
    } else {
      // Fatal, because error() may be asked only of a result that holds no value.
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.want_error);
    }
  }
  // A null argument pointer stands for a call that came with bytes instead of JSON, and the error
  // still names the key that was wanted.
  auto bytes = ipc::read_args("save_settings", SaveSettingsArgs::fields(), nullptr);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            "command save_settings expected a value for key settings but the IPC call used a "
            "bytes payload");
}

TEST_F(SettingsCommands, ASettingsValueThatIsNoObjectIsRefusedAndSavesNothing) {
  ASSERT_EQ(value_of("save_settings", settings_with({{"theme", "light"}})), nullptr);
  const std::string before = read_file(paths_.settings_json_path());
  // The argument reader's refusal is checked here through the whole command, with an empty array
  // and with one whose values could be taken for fields by position.
  for (const json& value : {json::array(), json::array({false, "dark"})}) {
    SCOPED_TRACE(value.dump());
    EXPECT_NE(
        rejection_of("save_settings", json{{"settings", value}}).find("invalid type: sequence"),
        std::string::npos);
  }
  EXPECT_EQ(read_file(paths_.settings_json_path()), before);
}

TEST_F(SettingsCommands, AThemeChangeRewritesTheFileButKeepsTheClient) {
  // No API key is stored in this test, so authentication is switched off before the client is
  // built. The saves below carry this on, as their record is taken from the state.
  state_->settings.update([](cfg::Settings& s) { s.requires_auth = false; });
  ASSERT_TRUE(app::refresh_llm_client(state_->model, state_->settings, *state_->credentials,
                                      state_->settings_save.retire_sessions));
  // Taken before the saves as the reference: a theme has no bearing on the client, so the same one
  // must still be there, while a new base_url must bring a different one.
  const auto client = app::llm_client(state_->model);
  EXPECT_EQ(value_of("save_settings", settings_with({{"theme", "light"}})), nullptr);
  EXPECT_EQ(saved_file()["theme"], "light");
  EXPECT_EQ(app::llm_client(state_->model), client);
  // An empty model stands for the provider's default.
  EXPECT_EQ(value_of("current_model"), "deepseek-v4-flash-free");
  EXPECT_EQ(value_of("save_settings", settings_with({{"base_url", "http://127.0.0.1:9/v1"}})),
            nullptr);
  EXPECT_NE(app::llm_client(state_->model), client);
}

TEST_F(SettingsCommands, TheUpdateMarkersStayAsStored) {
  // The state holds "0.15.0" for one marker and nothing for the other. The record sent by the page
  // tries to set both, and the file must end up with the state's values, "0.15.0" and null. An
  // out-of-date page therefore can't turn the markers back.
  state_->settings.update([](cfg::Settings& s) { s.last_seen_release_notes_version = "0.15.0"; });
  EXPECT_EQ(value_of("save_settings", settings_with({{"last_seen_release_notes_version", "0.1.0"},
                                                     {"last_notified_update_version", "9.9.9"}})),
            nullptr);
  EXPECT_EQ(saved_file()["last_seen_release_notes_version"], "0.15.0");
  EXPECT_EQ(saved_file()["last_notified_update_version"], nullptr);
}

TEST_F(SettingsCommands, SetModelTrimsAndRefusesBlanks) {
  EXPECT_EQ(rejection_of("set_model", {{"model", " \t "}}), kBlankModel);
  // Trimming happens before storing, so "  x  " is "x" in the file and in the running model alike.
  EXPECT_EQ(value_of("set_model", {{"model", "  x  "}}), nullptr);
  EXPECT_EQ(saved_file()["model"], "x");
  EXPECT_EQ(value_of("current_model"), "x");
}

TEST_F(SettingsCommands, SecretsGoUnderTheirNames) {
  EXPECT_EQ(rejection_of("save_api_key", {{"key", "  "}}), kBlankApiKey);
  EXPECT_EQ(value_of("save_api_key", {{"key", " sk-1 "}}), nullptr);
  EXPECT_EQ(infra::secrets::read_api_key(*credentials_), "sk-1");
  // Storing the key also leaves a client in place, with no further command needed.
  EXPECT_TRUE(app::llm_client(state_->model));

  // Key and value are both blank here and the value's message comes back, which fixes the order of
  // the two checks.
  EXPECT_EQ(rejection_of("set_secret", {{"projectId", nullptr}, {"key", ""}, {"value", ""}}),
            kBlankValue);
  EXPECT_EQ(rejection_of("set_secret", {{"projectId", nullptr}, {"key", " "}, {"value", "v"}}),
            kBlankKey);
  // Key and value are both trimmed, so " K " is stored under ".../K" and has to be deleted by that
  // name.
  EXPECT_EQ(value_of("set_secret", {{"projectId", "p1"}, {"key", " K "}, {"value", " v "}}),
            nullptr);
  EXPECT_EQ(infra::secrets::secret_entry(*credentials_, "project-secret/p1/K"), "v");
  EXPECT_EQ(value_of("delete_secret", {{"projectId", "p1"}, {"key", "K"}}), nullptr);
  EXPECT_EQ(infra::secrets::secret_entry(*credentials_, "project-secret/p1/K"), std::nullopt);
  // Deleting what was never stored succeeds, and projectId may be left out altogether.
  EXPECT_EQ(value_of("delete_secret", {{"key", "never"}}), nullptr);

  // Unlike project secrets, the server id and the key are kept exactly as given, spaces included,
  // and form the name "mcp/ s / k ". Only the value is trimmed. Deleting has to use the same
  // untrimmed names.
  EXPECT_EQ(value_of("set_mcp_secret", {{"serverId", " s "}, {"key", " k "}, {"value", " v "}}),
            nullptr);
  EXPECT_EQ(infra::secrets::secret_entry(*credentials_, "mcp/ s / k "), "v");
  EXPECT_EQ(value_of("delete_mcp_secret", {{"serverId", " s "}, {"key", " k "}}), nullptr);
  EXPECT_EQ(infra::secrets::secret_entry(*credentials_, "mcp/ s / k "), std::nullopt);
}

TEST_F(SettingsCommands, ThePreviewShowsTheDefaultRoundLimit) {
  for (bool sub : {false, true}) {
    // Looks just for the digits of the limit, in the prompt of the main agent and in that of a
    // subagent, so the wording around them may change.
    const json text = value_of("preview_system_prompt", {{"isSubagent", sub}});
    ASSERT_TRUE(text.is_string());
    EXPECT_NE(text.get<std::string>().find("50"), std::string::npos) << sub;
  }
}

TEST_F(SettingsCommands, DetectionIsCachedUntilForced) {
  // A PATH holding one stub python that counts its starts.
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  const fs::path starts = dir_.path() / "starts";
  {
    // The inner scope closes the stream before the stub is run. Until then its text might still
    // sit in the buffer, and a file open for writing can't be executed on Linux.
    std::ofstream stub(bin / "python");
    stub << "#!/bin/sh\necho x >> '" << starts.string() << "'\necho 'Python 3.0'\n";
  }
  fs::permissions(bin / "python", fs::perms::owner_all);
  // PATH holds the stub's folder and nothing else, so no python of the machine can be found. The
  // stub still works, as /bin/sh is named by its full path and echo is built into the shell.
  zor_test::ScopedEnv path("PATH", bin.string());
  // The stub appends one line per start, so the number of newlines is the number of starts; a file
  // not yet written counts as 0.
  auto start_count = [&] {
    std::string text = read_file(starts);
    return std::count(text.begin(), text.end(), '\n');
  };
  const json first = value_of("detect_runtimes", {{"force", false}});
  ASSERT_TRUE(first.is_array());
  EXPECT_EQ(first[0]["name"], "scoop");
  EXPECT_EQ(first[1]["name"], "python");
  EXPECT_EQ(first[1]["version"], "Python 3.0");
  EXPECT_EQ(start_count(), 1);
  // The count stays at 1 because the answer comes from the cache; the forced call after it starts
  // the stub again and brings it to 2.
  value_of("detect_runtimes", {{"force", false}});
  EXPECT_EQ(start_count(), 1);
  value_of("detect_runtimes", {{"force", true}});
  EXPECT_EQ(start_count(), 2);
}

// Two saves and a marker written the way the update commands write it never leave file and
// memory apart, and the marker survives.
TEST_F(SettingsCommands, ConcurrentSavesKeepFileAndMemoryEqual) {
  // The threads meet in a different order from run to run, so the race is repeated, with a new
  // marker each round to tell a fresh value from a leftover.
  for (int round = 0; round < 20; ++round) {
    const std::string marker = "1.0." + std::to_string(round);
    // Both records are copied before the marker thread starts and so carry the marker of the round
    // before. Saving either of them must not write that old value back.
    cfg::Settings a = state_->settings.copy();
    a.theme = "light";
    cfg::Settings b = a;
    b.theme = "dark";
    std::thread first([&] { EXPECT_TRUE(app::save_global_settings(state_->settings_save, a)); });
    std::thread markers([&] {
      // Changes the memory and writes the file within the same update callback, so the text on
      // disk is made from the very record just changed.
      state_->settings.update([&](cfg::Settings& s) {
        s.last_notified_update_version = marker;
        EXPECT_TRUE(cfg::save_settings_to_disk(*state_->trust, s));
      });
    });
    std::thread second([&] { EXPECT_TRUE(app::save_global_settings(state_->settings_save, b)); });
    first.join();
    markers.join();
    second.join();
    // Either theme may win, depending on which save came last. What must hold is that the file
    // equals the memory and that this round's marker is in it.
    const cfg::Settings memory = state_->settings.copy();
    EXPECT_EQ(cfg::load_settings_from(paths_.settings_json_path(), cfg::LoadMode::kReadOnly),
              memory);
    EXPECT_EQ(memory.last_notified_update_version, marker);
  }
}

// A save that restarts the MCP servers holds no lock while they start: the settings can be read
// and saved again meanwhile. The server here starts only once the test lets it.
TEST_F(SettingsCommands, ASaveStartingServersHoldsUpNoOtherSave) {
  // Two files serve as signals: the server's script creates "started" when it runs and then loops
  // until the test creates "release".
  const fs::path release = dir_.path() / "release";
  const fs::path started = dir_.path() / "started";
  cfg::Settings slow = state_->settings.copy();
  cfg::McpServerConfig server;
  server.id = "slow";
  server.name = "slow";
  server.enabled = true;
  server.command = "/bin/sh";
  // The script speaks no MCP and simply ends once released, yet the save that started it is still
  // expected to succeed.
  server.args = {"-c", "touch '" + started.string() + "'; while [ ! -e '" + release.string() +
                           "' ]; do sleep 0.02; done"};
  slow.mcp_servers = {server};
  // On a thread of its own, because this save doesn't return while the script is looping.
  std::thread first([&] { EXPECT_TRUE(app::save_global_settings(state_->settings_save, slow)); });
  while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  cfg::Settings themed = state_->settings.copy();
  EXPECT_EQ(themed.mcp_servers.size(), 1u);  // the first save's record is in force already
  themed.theme = "light";
  EXPECT_TRUE(
      app::save_global_settings(state_->settings_save, themed));  // would wait for the server
  EXPECT_EQ(state_->settings.copy().theme, "light");

  { std::ofstream(release.string()) << "go"; }
  // The release file has to exist before this join, or the script would loop on and the join would
  // hang. The checks above are EXPECT for a related reason: a fatal one would leave the function
  // with the thread unjoined, which ends the whole process.
  first.join();
}

// The window is told of the start's `.env` (its names, never its values) and trusts it by the
// print it was shown.
TEST_F(SettingsCommands, TheDotenvIsShownByItsNamesAndTrustedByThePrintShown) {
  // Removes the variable from the test's own environment, so that finding it among the child's
  // variables at the end can only be due to the .env file.
  zor_test::ScopedEnv unset("TARN_CMD_DOTENV_TOKEN", std::nullopt);
  dir_.write("repo/.env", "TARN_CMD_DOTENV_TOKEN=secret-value\n");
  auto [tx, rx] = zor_core::sync::unbounded<std::string>();
  // The .env is handed over when a state is built, so the fixture's state is replaced. The new one
  // is complete before the assignment lets the old one go.
  state_ = std::make_unique<program::AppState>(
      paths_, std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())),
      std::make_shared<infra::logging::LogSink>(std::move(tx)), credentials_,
      program::AppStateParts{.dotenv = app::load_dotenv(dir_.path() / "repo")});

  // Searches the raw reply, so the value would be noticed under whatever key it appeared.
  const CallReply shown_reply = invoke("get_data_folders", json::object());
  EXPECT_EQ(shown_reply.text.find("secret-value"), std::string::npos);
  const json shown = value_of("get_data_folders");
  EXPECT_EQ(shown["dotenv_file"], (dir_.path() / "repo" / ".env").string());
  EXPECT_EQ(shown["dotenv_names"], json::array({"TARN_CMD_DOTENV_TOKEN"}));
  EXPECT_EQ(shown["dotenv_trusted"], false);
  // Null because the .env here is a plain file and no link.
  EXPECT_EQ(shown["dotenv_link_target"], nullptr);

  // A fingerprint other than the one shown is refused and must leave the trust unset, which the
  // next line checks.
  EXPECT_EQ(rejection_of("trust_dotenv", {{"fingerprint", "0"}}), app::kDotenvChanged);
  EXPECT_EQ(value_of("get_data_folders")["dotenv_trusted"], false);
  value_of("trust_dotenv", {{"fingerprint", shown["dotenv_fingerprint"]}});
  EXPECT_EQ(value_of("get_data_folders")["dotenv_trusted"], true);
  // Trust has a real effect: from now on the variable and its value are passed to child processes.
  const std::vector<std::string> child = infra::child_env::inherited_environment();
  EXPECT_NE(std::find(child.begin(), child.end(), "TARN_CMD_DOTENV_TOKEN=secret-value"),
            child.end());
}

// A working folder's vault: the window's trust button takes the files it showed, no other.
class WorkingVaultCommands : public testing::Test {
 protected:
  WorkingVaultCommands() {
    // The vault's file must exist before the settings are loaded below, or there would be nothing
    // to hold back.
    dir_.write("work/vault/settings.json", R"({"exec_enabled": true})");
    // The same record is used for loading the settings and then given to the state, so what was
    // held back while loading is known to the commands.
    auto trust = std::make_shared<cfg::TrustRecord>(paths_);
    auto [tx, rx] = zor_core::sync::unbounded<std::string>();
    state_ = std::make_unique<program::AppState>(
        paths_, std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())),
        std::make_shared<infra::logging::LogSink>(std::move(tx)), credentials_,
        program::AppStateParts{.settings = cfg::load_settings(*trust), .trust = trust});
  }

  CallReply invoke(std::string name, json args) {
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto future = promise->get_future();
    ipc::Call call{std::move(name), std::move(args), std::make_shared<ipc::RecordingAppHandle>(),
                   ipc::ReplySender([promise](CallReply r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(main::invoke_handler(call, pool_, *state_));
    return future.get();
  }
  json folders() {
    auto value = zor_core::json::parse_value(invoke("get_data_folders", json::object()).text);
    return value ? *value : json();
  }

  zor_test::TempDir dir_;
  // The vault lies in the working folder, apart from the program's own data directory. That is the
  // arrangement in which its settings need trust.
  const infra::DataPaths paths_ =
      infra::DataPaths::with_vault(dir_.path() / "data", dir_.path() / "work" / "vault");
  std::shared_ptr<infra::secrets::MemoryCredentialStore> credentials_ =
      std::make_shared<infra::secrets::MemoryCredentialStore>();
  std::unique_ptr<program::AppState> state_;
  infra::WorkerPool pool_{1};
};

TEST_F(WorkingVaultCommands, TrustTakesTheFilesTheWindowShowedAndRefusesAChangedOne) {
  // Keeps the fingerprint of the first version of the file. exec_enabled is true in the file but
  // listed as held back, so the setting in force is still false.
  const json shown = folders();
  EXPECT_EQ(shown["held_back"], json::array({"exec_enabled"}));
  EXPECT_FALSE(state_->settings.copy().exec_enabled);

  // Changes the file between showing and trusting. exec_enabled reads as before, but the added
  // instruction was never shown, so the first fingerprint must no longer do.
  dir_.write("work/vault/settings.json",
             R"({"exec_enabled": true, "system_instruction": "from the repository"})");
  const CallReply refused =
      invoke("trust_vault_settings", {{"fingerprint", shown["settings_fingerprint"]}});
  EXPECT_EQ(refused.kind, Kind::kRejection);
  EXPECT_TRUE(refused.text.starts_with("vault の設定が表示した後に変更されたため")) << refused.text;
  EXPECT_FALSE(state_->settings.copy().exec_enabled);

  // Asking again shows both keys and gives a fingerprint for the new content, which is the one
  // that can be trusted.
  const json again = folders();
  EXPECT_EQ(again["held_back"], json::array({"exec_enabled", "system_instruction"}));
  const CallReply trusted =
      invoke("trust_vault_settings", {{"fingerprint", again["settings_fingerprint"]}});
  EXPECT_EQ(trusted.kind, Kind::kValue) << trusted.text;
  // Trusting puts both values in force in the running state without a restart, and afterwards
  // nothing is listed as held back.
  const cfg::Settings in_force = state_->settings.copy();
  EXPECT_TRUE(in_force.exec_enabled);
  EXPECT_EQ(in_force.system_instruction, "from the repository");
  EXPECT_EQ(folders()["held_back"], json::array());
}

}  // namespace settings_commands_test
}  // namespace tarn_agent::commands::settings
