// The agent's settings host against a real application state: a store and a data folder in a
// temp folder, the settings file under it, a project with its own settings.local.json.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "infra/file_locations.h"
#include "infra/logging.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/settings/settings_codec.h"
#include "infra/settings/settings_file.h"
#include "ipc/event_payloads.h"
#include "program/app_state.h"
#include "session/adapters/settings_adapter.h"
#include "store/projects.h"
#include "support/scoped_env.h"
#include "support/store_files.h"
#include "support/temp_dir.h"
#include "util/json/text_reader.h"

namespace tarn_agent::session {
namespace settings_host_test {

namespace fs = std::filesystem;
namespace cfg = infra::settings;
using nlohmann::json;

// Gives the raw bytes, so comparisons also catch changes in layout. A file that cannot be opened
// gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SettingsHost : public ::testing::Test {
 protected:
  SettingsHost() {
    // The receiver ends with this constructor, so log lines sent to the sink have no reader in
    // these tests.
    auto [tx, rx] = zor_core::sync::unbounded<std::string>();
    cfg::Settings settings = cfg::default_settings();
    // With exec off globally, a local patch that turns it on is a widening, which the local edit
    // test expects to be refused.
    settings.exec_enabled = false;
    state_ = std::make_unique<program::AppState>(
        paths_, std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path())),
        std::make_shared<infra::logging::LogSink>(std::move(tx)),
        std::make_shared<infra::secrets::MemoryCredentialStore>(),
        program::AppStateParts{.settings = settings});
    // Puts the same settings on disk as in memory, so a test can compare the file before and after
    // an edit.
    EXPECT_TRUE(cfg::save_settings_to_disk(*state_->trust, settings).has_value());
    app_ = std::make_shared<ipc::RecordingAppHandle>();
    fs::create_directories(project_root_);
    auto project = zor_core::store::insert_project(*state_->store, "P", project_root_.string());
    EXPECT_TRUE(project.has_value());
    // ASSERT macros cannot be used in a constructor, so a failed insert is reported above and
    // leaves an empty id instead of reading a missing value.
    project_id_ = project.has_value() ? project->id : "";
  }
  // Makes a new adapter for each call. Without a project it works on the global settings alone;
  // with one, the project's local file is laid over them.
  SettingsAdapter adapter(bool with_project) {
    return SettingsAdapter(app_, state_->turn_services,
                           with_project ? std::optional(project_id_) : std::nullopt);
  }
  fs::path local_file() const { return project_root_ / ".tarn-agent" / "settings.local.json"; }

  // Must stay the first member: `paths_` and `project_root_` are initialised from it in order of
  // declaration, and it is destroyed after the state that keeps its store inside.
  zor_test::TempDir dir_;
  const tarn_agent::infra::DataPaths paths_ =
      tarn_agent::infra::DataPaths::in(dir_.path() / "local" / tarn_agent::infra::kAppIdentifier);
  fs::path project_root_ = dir_.path() / "project";
  std::unique_ptr<program::AppState> state_;
  std::shared_ptr<ipc::RecordingAppHandle> app_;
  std::string project_id_;
};

TEST_F(SettingsHost, ReadGivesTheSettingsInForceForTheConversation) {
  auto global = adapter(false).settings_snapshot({});
  ASSERT_TRUE(global.has_value()) << global.error().text;
  // Without a project the snapshot is the in-memory record itself, written as pretty JSON, so the
  // texts must match exactly.
  EXPECT_EQ(global.value(),
            cfg::write_settings_json(state_->settings.copy(), zor_core::json::JsonForm::kPretty));
  EXPECT_FALSE(adapter(false).has_project());

  fs::create_directories(local_file().parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // snapshot reads it.
  std::ofstream(local_file()) << R"({"schema_version":1,"max_rounds":7})";
  auto local = adapter(true).settings_snapshot({});
  ASSERT_TRUE(local.has_value()) << local.error().text;
  auto value = zor_core::json::parse_value(local.value());
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)["max_rounds"], 7);
  EXPECT_TRUE(adapter(true).has_project());

  // A local tool list narrows the tools in force.
  std::ofstream(local_file())
      << R"({"schema_version":1,"tools":[{"name":"read_file","skip_approval":false}]})";
  // Opening the file again truncated it, so only the tool list is left in it. The new snapshot
  // shows that the local file is read anew each time.
  auto narrowed = adapter(true).settings_snapshot({});
  ASSERT_TRUE(narrowed.has_value()) << narrowed.error().text;
  auto narrowed_value = zor_core::json::parse_value(narrowed.value());
  ASSERT_TRUE(narrowed_value.has_value());
  std::vector<std::string> names;
  for (const auto& tool : (*narrowed_value)["tools"]) names.push_back(tool["name"]);
  EXPECT_EQ(names, std::vector<std::string>{"read_file"}) << narrowed.value();

  // An unknown project does not stop the adapter from being made. The failure comes with the
  // snapshot and carries the store's own error text.
  SettingsAdapter gone(app_, state_->turn_services, std::string("no-such-project"));
  EXPECT_EQ(gone.settings_snapshot({}).error().text,
            zor_core::store::project_by_id(*state_->store, "no-such-project").error().display());
}

TEST_F(SettingsHost, EditSavesTheRecordAndTellsThePage) {
  // The patch names only the changed key. The result must show up in three places: the record in
  // memory, the file, and one event whose payload is built from the updated record.
  ASSERT_TRUE(adapter(false).patch_settings(json{{"theme", "light"}}, {}).has_value());
  EXPECT_EQ(state_->settings.copy().theme, "light");
  auto file = zor_core::json::parse_value(read_file(paths_.settings_json_path()));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)["theme"], "light");
  ASSERT_EQ(app_->emitted().size(), 1u);
  EXPECT_EQ(app_->emitted()[0].event, "settings:updated");
  EXPECT_EQ(app_->emitted()[0].payload_json,
            ipc::settings_updated_payload(state_->settings.copy()));
}

TEST_F(SettingsHost, BadEditsChangeNothing) {
  const std::string before = read_file(paths_.settings_json_path());
  struct Case {
    json patch;
    std::string error_prefix;
  };
  // The first patch has the wrong shape as a whole; the second is an object whose value has the
  // wrong type, and so fails later with a different prefix.
  for (const Case& c : {Case{json::array({1}), "settings must be a JSON object"},
                        Case{json{{"max_rounds", "x"}}, "invalid settings: "}}) {
    SCOPED_TRACE(c.patch.dump());
    auto edited = adapter(false).patch_settings(c.patch, {});
    ASSERT_FALSE(edited.has_value());
    // `rfind` from position 0 can match only at the start, so this is a starts-with test that
    // leaves the detail after the prefix open.
    EXPECT_EQ(edited.error().text.rfind(c.error_prefix, 0), 0u) << edited.error().text;
  }
  EXPECT_EQ(read_file(paths_.settings_json_path()), before);
  EXPECT_TRUE(app_->emitted().empty());
}

TEST_F(SettingsHost, LocalEditsNeedAProjectAnObjectAndNarrowingValues) {
  // An array is not an object either, yet the error is the one about the project: that check comes
  // first.
  EXPECT_EQ(adapter(false).patch_local_settings(json::array(), {}).error().text,
            kLocalSettingsWithoutProject);
  EXPECT_EQ(adapter(true).patch_local_settings(json("text"), {}).error().text,
            kLocalPatchNotObject);
  auto refused = adapter(true).patch_local_settings(json{{"exec_enabled", true}}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text.find("exec_enabled: グローバル設定で無効です"), std::string::npos);
  // A refused patch must not even create the local file.
  EXPECT_FALSE(fs::exists(local_file()));

  ASSERT_TRUE(adapter(true).patch_local_settings(json{{"max_rounds", 9}}, {}).has_value());
  // The second patch merges into the file: `max_rounds` 9 survives next to the new theme, and the
  // write itself adds `schema_version`.
  ASSERT_TRUE(adapter(true).patch_local_settings(json{{"theme", "light"}}, {}).has_value());
  auto file = zor_core::json::parse_value(read_file(local_file()));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, (json{{"max_rounds", 9}, {"schema_version", 1}, {"theme", "light"}}));
  // The global record stays as it was, and nothing is sent to the page.
  EXPECT_EQ(state_->settings.copy().theme, "dark");
  EXPECT_TRUE(app_->emitted().empty());
}

}  // namespace settings_host_test
}  // namespace tarn_agent::session
