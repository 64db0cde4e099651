/*
 * Checks how the program's state is put together from a data folder and a credential store, and
 * how its parts behave afterwards. Most tests build it in a temporary folder, act on it, and then
 * look at the files, the database or the model connection; the StateWithStore tests construct it
 * directly on a test store. The startup key can be read during the build or later by
 * load_startup_key, and the later way is driven with a keyring whose prompts the test holds back.
 * The environment variable for the model is set or cleared where it would change a result.
 */
#include "program/app_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/chat_client.h"
#include "app/model_connection.h"
#include "infra/data_paths.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/secrets/secrets.h"
#include "infra/settings/local_settings.h"
#include "infra/settings/settings_file.h"
#include "ipc/app_handle.h"
#include "store/conversations.h"
#include "store/projects.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/temp_dir.h"

namespace tarn_agent::app {
namespace app_state_test {
namespace fs = std::filesystem;
namespace store = zor_core::store;
using Client = std::shared_ptr<zor_core::llm::OpenAiCompatClient>;

// The receiving end is dropped on return: the state needs a sink to be built with, and no test
// here reads its lines.
std::shared_ptr<infra::logging::LogSink> new_sink() {
  auto [tx, rx] = zor_core::sync::unbounded<std::string>();
  return std::make_shared<infra::logging::LogSink>(std::move(tx));
}

TEST(BuildAppState, FirstStartLaterStartsAndRefills) {
  zor_test::TempDir dir;
  const tarn_agent::infra::DataPaths paths =
      tarn_agent::infra::DataPaths::in(dir.path() / tarn_agent::infra::kAppIdentifier);
  // Clears the variable for the length of the test, since a value in the developer's own
  // environment would replace the expected model.
  zor_test::ScopedEnv model("ZOR_LLM_MODEL", std::nullopt);
  // Spelled out, while paths uses kAppIdentifier: a changed identifier would move the data folder,
  // and the checks below would then fail.
  const fs::path data = dir.path() / "ai.tarnagent.desktop";
  const fs::path workspace = data / "workspace";
  auto credentials = std::make_shared<infra::secrets::MemoryCredentialStore>();
  // Acts as one start of the program: the same folder and the same keyring each time, then the
  // initial project as a step of its own. A failed build gives a null pointer, which the caller's
  // ASSERT_TRUE stops at.
  auto start = [&] {
    auto state = program::build_app_state(paths, new_sink(), credentials);
    EXPECT_TRUE(state) << (state ? "" : state.error());
    if (state) ensure_initial_project(**state);
    return state ? std::move(state).value() : nullptr;
  };

  auto first = start();
  ASSERT_TRUE(first);
  EXPECT_EQ(llm_client(first->model), nullptr);  // the key is required and none is stored
  EXPECT_EQ(first->model.active_model(), "deepseek-v4-flash-free");
  auto conversation = store::insert_conversation(*first->store, "kept", std::nullopt);
  ASSERT_TRUE(conversation);
  // Gives up the first state before the database is read from outside and before the next start
  // opens it again.
  first.reset();
  EXPECT_EQ(zor_test::sqlite3_shell(data / "vault" / "zor.db",
                                    "SELECT name || '|' || root_path FROM projects;"),
            "tarn-agent|" + workspace.string());
  EXPECT_TRUE(fs::is_directory(data / "vault" / "issues"));
  EXPECT_TRUE(fs::is_directory(data / "vault" / "conversations"));
  infra::settings::Settings saved = infra::settings::load_settings_from(
      paths.settings_json_path(), infra::settings::LoadMode::kReadOnly);
  // The workspace has been written to the settings file itself, not just to the settings in
  // memory.
  EXPECT_EQ(saved.work_roots, std::vector<std::string>{workspace.string()});

  // A changed work_roots stays; a store without projects gets the initial one back; a vault
  // folder moved away is refilled from the database.
  saved.work_roots = {"/elsewhere"};
  ASSERT_TRUE(infra::settings::save_settings_to_file(saved, paths.settings_json_path()));
  {
    // The block ends the second state before its folder is removed. That start finds the project
    // still there; all projects are then deleted, so the third start meets a store with none.
    auto second = start();
    ASSERT_TRUE(second);
    auto projects = store::all_projects(*second->store);
    ASSERT_TRUE(projects);
    for (const auto& project : *projects) {
      ASSERT_TRUE(store::delete_project_cascade(*second->store, project.id, true));
    }
  }
  // Only the folder goes; the conversation's row stays in the database, which is what the refill
  // works from.
  fs::remove_all(data / "vault" / "conversations");
  auto third = start();
  ASSERT_TRUE(third);
  // The initial project comes back, but its workspace is not put into work_roots again, since the
  // list already has an entry.
  EXPECT_EQ(third->settings.copy().work_roots, std::vector<std::string>{"/elsewhere"});
  auto projects = store::all_projects(*third->store);
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ((*projects)[0].name, "tarn-agent");
  EXPECT_TRUE(fs::exists(data / "vault" / "conversations" / conversation->id / "meta.json"));
}

// Gives the permission bits alone: the mask 0777 cuts off the file type. lstat looks at the path
// itself, not at what a link points to. If the file is missing, the zeroed struct gives 0, which
// matches none of the expected modes.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Other users of the machine read none of it: the data folder, the store with its companions and
// every trust record.
TEST(BuildAppState, TheDataFolderTheStoreAndTheTrustRecordsAreTheOwnersOnly) {
  zor_test::TempDir dir;
  const fs::path data = dir.path() / tarn_agent::infra::kAppIdentifier;
  fs::create_directories(data);
  // All permissions without write for group and others make 0755, so the folder exists beforehand
  // and can be read by everyone. The build has to narrow it to 0700, not merely create it that
  // way.
  fs::permissions(data, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  const auto paths = tarn_agent::infra::DataPaths::in(data);
  // A record an earlier version left readable by others.
  fs::create_directories(paths.vault_trust_path().parent_path());
  std::ofstream(paths.vault_trust_path()) << "{}";
  fs::permissions(paths.vault_trust_path(), fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
  auto state = program::build_app_state(paths, new_sink(),
                                        std::make_shared<infra::secrets::MemoryCredentialStore>());
  ASSERT_TRUE(state) << state.error();
  // The writes from here on bring the remaining files into being, the trust records included. The
  // state stays alive until the modes are read, because SQLite removes the -wal and -shm files
  // when the last connection closes.
  ASSERT_TRUE(store::insert_conversation(*(*state)->store, "kept", std::nullopt));
  ASSERT_TRUE((*state)->trust->trust_dotenv(dir.path() / ".env", "print"));
  ASSERT_TRUE(infra::settings::store_project_overrides(
      *(*state)->trust, dir.make_parent("project/x").parent_path().string(),
      (*state)->settings.copy(), nlohmann::json{{"base_url", "http://localhost:1/v1"}},
      infra::settings::ProjectSave::kUser));

  EXPECT_EQ(mode_of(data), 0700u);
  for (const fs::path& file :
       {paths.store_db_path(), fs::path(paths.store_db_path().string() + "-wal"),
        fs::path(paths.store_db_path().string() + "-shm"), paths.dotenv_trust_path(),
        paths.project_trust_path(), paths.vault_trust_path()}) {
    // 0600 is read and write for the owner. The vault trust record began as 0644, so its mode must
    // have been changed, while the others were created during the test.
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
}

// Two data folders in one process: each state opens, loads and saves only its own files.
TEST(BuildAppState, TwoDataFoldersInOneProcessKeepApart) {
  zor_test::TempDir dir;
  zor_test::ScopedEnv model("ZOR_LLM_MODEL", std::nullopt);
  const auto one = infra::DataPaths::in(dir.path() / "one");
  const auto two = infra::DataPaths::in(dir.path() / "two");
  // Written before either state is built, with a different theme in each, so a state that loaded
  // the other's file would show the wrong one.
  dir.write("one/vault/settings.json", R"({"theme": "light"})");
  dir.write("two/vault/settings.json", R"({"theme": "dark"})");
  auto credentials = std::make_shared<infra::secrets::MemoryCredentialStore>();
  auto first = program::build_app_state(one, new_sink(), credentials);
  auto second = program::build_app_state(two, new_sink(), credentials);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)->settings.copy().theme, "light");
  EXPECT_EQ((*second)->settings.copy().theme, "dark");

  // The two states now get different changes: the project goes to the second, the conversation to
  // the first. Each check below looks for a change on the side that did not receive it, or
  // confirms the workspace on the side that did.
  ensure_initial_project(**second);
  ASSERT_TRUE(store::insert_conversation(*(*first)->store, "only in one", std::nullopt));
  auto conversations = store::all_conversations(*(*second)->store);
  ASSERT_TRUE(conversations);
  EXPECT_TRUE(conversations->empty());
  EXPECT_EQ(infra::settings::load_settings_from(one.settings_json_path(),
                                                infra::settings::LoadMode::kReadOnly)
                .work_roots,
            std::vector<std::string>{});
  EXPECT_EQ(infra::settings::load_settings_from(two.settings_json_path(),
                                                infra::settings::LoadMode::kReadOnly)
                .work_roots,
            std::vector<std::string>{(dir.path() / "two" / "workspace").string()});
  EXPECT_FALSE(fs::exists(dir.path() / "one" / "workspace"));
}

// An empty optional means the variable is not set, which differs from one set to an empty string.
struct ModelCase {
  std::optional<std::string> variable;
  bool remember;
  std::string model;
  std::string expected;
};

TEST(StartupModel, VariableThenRememberedThenDefault) {
  // A variable that is set wins even when empty, so "" gives "" although a model was remembered.
  // Without it the saved model counts if remembering is on and the name is not empty; otherwise
  // the provider's default, gpt-4o, is used.
  const ModelCase cases[] = {
      {std::nullopt, true, "kept", "kept"},
      {std::nullopt, false, "kept", "gpt-4o"},
      {std::nullopt, true, "", "gpt-4o"},
      {"", true, "kept", ""},
      {"", false, "", ""},
      {"env-model", true, "kept", "env-model"},
      {"env-model", false, "", "env-model"},
  };
  for (const ModelCase& c : cases) {
    // Lives for one pass of the loop, so no row sees the variable of the row before.
    zor_test::ScopedEnv variable("ZOR_LLM_MODEL", c.variable);
    infra::settings::Settings s;
    s.provider = "openai";
    s.remember_last_model = c.remember;
    s.model = c.model;
    EXPECT_EQ(program::startup_model(s), c.expected)
        << c.variable.value_or("(unset)") << " " << c.remember << " " << c.model;
  }
}

TEST(StartupModel, AnEmptyVariableIsLoggedAtWarn) {
  zor_test::ScopedEnv variable("ZOR_LLM_MODEL", "");
  zor_test::LogCapture logs;
  EXPECT_EQ(program::startup_model(infra::settings::Settings{}), "");
  // An empty model name is accepted, so this one warning is the hint to where it came from.
  EXPECT_EQ(logs.count(zor_core::log::Level::kWarn, "ZOR_LLM_MODEL"), 1u);
}

// Builds the state straight from its parts on a test store, without build_app_state, so nothing is
// read from a keyring and no initial project is made beforehand.
class StateWithStore : public testing::Test {
 protected:
  // dir_ and credentials_ are declared before state_ and therefore exist when it is built. They
  // also outlive it, so the store is let go before its folder is removed.
  StateWithStore()
      : state_(infra::DataPaths::in(dir_.path()),
               std::make_shared<store::Store>(zor_test::open_test_store(dir_.path())), new_sink(),
               credentials_) {}

  void set_settings(bool requires_auth) {
    state_.settings.update([&](infra::settings::Settings& s) { s.requires_auth = requires_auth; });
  }

  zor_test::TempDir dir_;
  std::shared_ptr<infra::secrets::MemoryCredentialStore> credentials_ =
      std::make_shared<infra::secrets::MemoryCredentialStore>();
  program::AppState state_;
};

TEST_F(StateWithStore, RefreshBuildsAClientOnlyWhenAKeyIsThereOrNotNeeded) {
  struct Case {
    bool requires_auth;
    std::optional<std::string> key;
    bool client;
  };
  // A client is expected if no key is required or if the stored key is not empty; an empty key
  // counts like a missing one. That gives two refusals among the six rows.
  const Case cases[] = {
      {true, std::nullopt, false}, {true, "", false}, {true, "sk-1", true},
      {false, std::nullopt, true}, {false, "", true}, {false, "sk-1", true},
  };
  // A session whose turn runs until the end of the test.
  auto conversation = store::insert_conversation(*state_.store, "c", std::nullopt);
  ASSERT_TRUE(conversation);
  // started tells the test that the turn is running, release lets it end. The future is shared so
  // that it can be copied into the turn's function.
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  session::SessionContext context{.app = std::make_shared<ipc::RecordingAppHandle>(),
                                  .services = state_.turn_services,
                                  .conv_id = conversation->id};
  // The turn takes a stop token but leaves it unnamed and unread, so a request to stop cannot end
  // it. It stays until released, which keeps the session busy through every refresh below.
  ASSERT_TRUE(state_.sessions.map.start_turn(
      conversation->id, "hi", [&] { return context; },
      [&started, released](const session::SessionContext&, const session::TurnRequest&,
                           std::stop_token) {
        started.set_value();
        released.wait();
      }));
  // Without this wait the first refresh could run before the turn had begun, and the check on the
  // session count would prove less.
  started.get_future().wait();
  for (const Case& c : cases) {
    // Each row starts without a key. In the first one there is nothing to delete, and that must
    // count as success too.
    ASSERT_TRUE(infra::secrets::delete_api_key(*credentials_));
    if (c.key) {
      ASSERT_TRUE(
          infra::secrets::put_secret(*credentials_, infra::secrets::kApiKeyAccount, *c.key));
    }
    set_settings(c.requires_auth);
    // The refresh is handed the function that retires sessions, so each row also checks that a
    // retired session with a running turn remains in the map.
    ASSERT_TRUE(refresh_llm_client(state_.model, state_.settings, *state_.credentials,
                                   state_.settings_save.retire_sessions));
    EXPECT_EQ(llm_client(state_.model) != nullptr, c.client)
        << c.requires_auth << c.key.value_or("-");
    // Sessions stay: running turns must remain reachable.
    EXPECT_EQ(state_.sessions.map.size(), 1u);
  }
  release.set_value();
  // The retired session leaves once its turn is over.
  while (state_.sessions.map.size() != 0) std::this_thread::yield();
}

TEST_F(StateWithStore, AFailedRebuildKeepsTheOldClient) {
  set_settings(false);
  // A first refresh that succeeds provides the client the failing one has to leave in place.
  ASSERT_TRUE(refresh_llm_client(state_.model, state_.settings, *state_.credentials,
                                 state_.settings_save.retire_sessions));
  const Client before = llm_client(state_.model);
  ASSERT_TRUE(before);
  // Takes the place of the function that builds the client. It fails before any client exists, and
  // its text must come back unchanged as the refresh's error.
  auto failing = [](std::string, std::string, std::string_view, bool,
                    std::string_view) -> zor_core::Result<Client, std::string> {
    return std::string("transport: no curl");
  };
  auto refreshed = refresh_llm_client(state_.model, state_.settings, *state_.credentials,
                                      state_.settings_save.retire_sessions, failing);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), "transport: no curl");
  // Compares the pointers, so a new client with equal settings would fail as well.
  EXPECT_EQ(llm_client(state_.model), before);
}

TEST_F(StateWithStore, RefreshUsesTheSettingsModelOrTheDefault) {
  // The variable matters to startup_model; a refresh must not take the model from it, which is why
  // its value may not turn up below.
  zor_test::ScopedEnv variable("ZOR_LLM_MODEL", "ignored");
  state_.settings.update([](infra::settings::Settings& s) {
    s.requires_auth = false;
    // The blanks around the name are there on purpose: the provider must still be recognised, as
    // its address and default model show.
    s.provider = " openai ";
  });
  state_.model.set_active_model("in use");
  ASSERT_TRUE(refresh_llm_client(state_.model, state_.settings, *state_.credentials,
                                 state_.settings_save.retire_sessions));
  EXPECT_EQ(llm_client(state_.model)->config().model, "gpt-4o");
  EXPECT_EQ(llm_client(state_.model)->config().base_url, "https://api.openai.com/v1");
  // The refresh gives the client its model but leaves the active one alone, so a choice made while
  // the program runs is kept.
  EXPECT_EQ(state_.model.active_model(), "in use");
}

TEST_F(StateWithStore, OnePackageJobAtATime) {
  // The returned value is the claim itself: as long as it lives, a second request is turned away
  // at once with an error, without waiting. Moving it into a block that ends destroys it, and the
  // next request succeeds.
  auto first = take_package_job(state_.runtimes);
  ASSERT_TRUE(first);
  auto second = take_package_job(state_.runtimes);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kPackageJobBusy);
  { auto released = std::move(first).value(); }
  EXPECT_TRUE(take_package_job(state_.runtimes));
}

TEST_F(StateWithStore, ReconnectWithoutAScopeDoesNothing) {
  // Asking for a project without a scope must not create one as a side effect.
  reconnect_mcp_servers(state_.mcp, "no-such-project");
  EXPECT_TRUE(state_.mcp.scoped_projects().empty());
}

TEST(ProjectAndWorkRoots, AnExistingProjectAndRootsAreLeftAlone) {
  zor_test::TempDir dir;
  store::Store db = zor_test::open_test_store(dir.path());
  ASSERT_TRUE(store::insert_project(db, "mine", "/tmp/mine"));
  infra::settings::Settings s;
  s.work_roots = {"/tmp/mine"};
  const auto paths = infra::DataPaths::in(dir.path());
  infra::settings::TrustRecord trust(paths);
  // Called directly on a store, settings and trust record, so each can be prepared beforehand. The
  // store already has a project and the settings a root, so there is nothing to fill in.
  program::ensure_initial_project(db, s, trust);
  auto projects = store::all_projects(db);
  ASSERT_TRUE(projects);
  EXPECT_EQ(projects->size(), 1u);
  EXPECT_EQ(s.work_roots, std::vector<std::string>{"/tmp/mine"});
  // The settings file was never there, so its absence shows that nothing was saved, not even
  // unchanged settings.
  EXPECT_FALSE(fs::exists(paths.settings_json_path()));
}

TEST(LockedDeathTest, APoisonedLockEndsTheNextTaker) {
  infra::Locked<int> value("value lock", 1);
  EXPECT_EXIT(
      {
        try {
          // The exception leaves while the lock is held, which poisons it. It is caught right
          // here, so the process lives on to the copy() that has to end it. The return type is
          // spelled out because the body only throws.
          value.with([](int&) -> int { throw std::runtime_error("holder failed"); });
        } catch (const std::runtime_error&) {
        }
        value.copy();
      },
      testing::ExitedWithCode(101), "value lock poisoned");
}

// The program's start reads no key: on a locked keyring the key read waits for the password
// prompt, and the window is shown only after the state is built. The key read follows on a
// thread of its own, raising the prompt once; whoever asks for the key state waits for it, not
// the start.
TEST(BuildAppState, KeyReadLaterLeavesTheStartFreeOfTheKeyring) {
  zor_test::TempDir dir;
  zor_test::ScopedEnv model("ZOR_LLM_MODEL", std::nullopt);
  const auto paths = infra::DataPaths::in(dir.path() / "data");
  auto credentials = std::make_shared<infra::secrets::MemoryCredentialStore>(
      std::map<std::string, std::string>{{"opencode", "sk-stored"}});
  // The keyring is locked and will accept the password, but the prompt is held back until the test
  // lets it go. This fixes the moment at which the key read is stuck, with no sleeping.
  credentials->lock(/*accept=*/true);
  credentials->hold_prompts();
  auto built = build_app_state(paths, new_sink(), credentials, program::KeyRead::kLater);
  ASSERT_TRUE(built) << built.error();
  program::AppState& state = **built;
  // No read at all, not merely no prompt: the build has to return without touching the keyring.
  EXPECT_EQ(credentials->reads(), 0u);
  EXPECT_TRUE(state.model.startup_key.pending());
  EXPECT_EQ(llm_client(state.model), nullptr);  // the provider needs the key

  // On a thread of its own because it blocks at the held prompt, and the test still has to release
  // that prompt.
  std::thread key_read([&] {
    load_startup_key(state.model, state.settings, *credentials,
                     state.settings_save.retire_sessions);
  });
  // From here on the read is known to be waiting at the prompt, so the pending state below is no
  // accident of timing.
  credentials->wait_for_held_prompt();
  EXPECT_TRUE(state.model.startup_key.pending());
  // Asks for the key state while the prompt is open, as a caller in the program might. The answer
  // can come only after the release; an empty optional means the key was read without an error.
  auto asked = std::async(std::launch::async, [&] { return state.model.startup_key.wait(); });
  credentials->release_prompts();
  EXPECT_EQ(asked.get(), std::nullopt);
  key_read.join();
  ASSERT_NE(llm_client(state.model), nullptr);
  EXPECT_FALSE(state.model.startup_key.pending());
  // The read and the caller waiting for it share one prompt; a second one would ask the user for
  // the password twice.
  EXPECT_EQ(credentials->prompts(), 1u);
}

TEST(BuildAppState, KeyringThatCannotBeReadAtStartIsTheKeyState) {
  struct Case {
    std::string name;
    std::function<void(infra::secrets::MemoryCredentialStore&)> keyring;
    std::string want;
    size_t prompts;
  };
  // A dismissed prompt has been shown once, whereas without a service there is nothing to show,
  // hence the counts 1 and 0. Both errors reach the key state as text behind the same opening
  // words.
  const std::vector<Case> cases{
      {"prompt dismissed", [](auto& store) { store.lock(/*accept=*/false); },
       "Couldn't access platform secure storage: the unlock prompt was dismissed", 1},
      {"no Secret Service",
       [](auto& store) {
         store.fail_always(infra::secrets::SecretError::no_service("not provided"));
       },
       "Couldn't access platform secure storage: not provided", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zor_test::TempDir dir;
    zor_test::ScopedEnv model("ZOR_LLM_MODEL", std::nullopt);
    const auto paths = infra::DataPaths::in(dir.path() / "data");
    auto credentials = std::make_shared<infra::secrets::MemoryCredentialStore>(
        std::map<std::string, std::string>{{"opencode", "sk-stored"}});
    auto built = build_app_state(paths, new_sink(), credentials, program::KeyRead::kLater);
    ASSERT_TRUE(built) << built.error();
    program::AppState& state = **built;
    // The keyring is made to fail after the build, which with kLater has not read it, so the
    // failure belongs to load_startup_key alone.
    c.keyring(*credentials);
    // Begins after the build, so the warning counted below can only come from the key read.
    zor_test::LogCapture logs;
    load_startup_key(state.model, state.settings, *credentials,
                     state.settings_save.retire_sessions);
    // The load ran on this thread and is over, so the wait returns at once, with the error text in
    // place of the empty optional that stands for success.
    EXPECT_EQ(state.model.startup_key.wait(), c.want);
    EXPECT_EQ(llm_client(state.model), nullptr);
    EXPECT_EQ(credentials->prompts(), c.prompts);
    EXPECT_EQ(logs.count(zor_core::log::Level::kWarn, kStartupKeyUnreadable), 1u);
  }
}

// Without a key read begun (tests, developer programs) nobody waits.
TEST(BuildAppState, KeyReadNowAnswersTheKeyStateAtOnce) {
  zor_test::TempDir dir;
  zor_test::ScopedEnv model("ZOR_LLM_MODEL", std::nullopt);
  auto credentials = std::make_shared<infra::secrets::MemoryCredentialStore>(
      std::map<std::string, std::string>{{"opencode", "sk-stored"}});
  // Leaves out the last argument, so the key is read within the build: the client is there on
  // return and the key state has its answer already.
  auto built =
      program::build_app_state(infra::DataPaths::in(dir.path() / "data"), new_sink(), credentials);
  ASSERT_TRUE(built) << built.error();
  EXPECT_FALSE((*built)->model.startup_key.pending());
  EXPECT_EQ((*built)->model.startup_key.wait(), std::nullopt);
  EXPECT_NE(llm_client((*built)->model), nullptr);
}

}  // namespace app_state_test
}  // namespace tarn_agent::app
