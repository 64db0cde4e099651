/*
 * Builds the surroundings that the scheduler tests share and lets a test block until a named event
 * is emitted. The constructor prepares folders, store, state and handle, then installs settings
 * that need no key. Tests then add tasks through the store, run them, and look at the database
 * file with SQL.
 */
#include "scheduler_fixture.h"

#include "infra/logging.h"
#include "support/store_files.h"
#include "util/json/text_reader.h"
#include "util/sync.h"

namespace tarn_agent::program::scheduler::testing {

namespace store = zor_core::store;

void WaitingAppHandle::emit_json(std::string_view event, std::string payload_json) {
  // The event is recorded before the lock is taken. A waiter therefore either finds it in its
  // check or is already waiting when the notification comes; notifying first could lose the
  // wake-up.
  RecordingAppHandle::emit_json(event, std::move(payload_json));
  std::lock_guard lock(wait_mu_);
  changed_.notify_all();
}

std::string WaitingAppHandle::wait_for(std::string_view event) {
  std::unique_lock lock(wait_mu_);
  std::string found;
  // The predicate also runs before the first wait, so an event emitted before this call is found
  // at once.
  changed_.wait(lock, [&] {
    for (const auto& e : emitted()) {
      if (e.event == event) {
        found = e.payload_json;
        return true;
      }
    }
    return false;
  });
  return found;
}

SchedulerFixture::SchedulerFixture()
    : paths_(infra::DataPaths::in(dir_.path() / "local" / infra::kAppIdentifier)),
      work_root_(dir_.path() / "work") {
  std::filesystem::create_directories(work_root_);
  dir_.write("work/a.txt", "a");
  // Only the sending end is needed, for the log sink; the receiver ends with the constructor.
  auto [lines_tx, lines_rx] = zor_core::sync::unbounded<std::string>();
  state_ = std::make_unique<AppState>(
      paths_, std::make_shared<store::Store>(zor_test::open_test_store(dir_.path())),
      std::make_shared<infra::logging::LogSink>(std::move(lines_tx)), credentials_);
  app_ = std::make_shared<WaitingAppHandle>();
  settings_.provider = "local_llm";
  settings_.requires_auth = false;
  settings_.base_url = "http://127.0.0.1:9/v1";  // a closed port: no request is expected
  settings_.work_roots = {work_root_.string()};
  set_settings(settings_);
}

// Tests that edit settings_ directly must still call this, since the application state is updated
// only here.
void SchedulerFixture::set_settings(const infra::settings::Settings& settings) {
  settings_ = settings;
  state_->settings.replace(settings);
}

std::string SchedulerFixture::sql(const std::string& query) const {
  return zor_test::sqlite3_shell(db_path(), query);
}

store::Task SchedulerFixture::add_task(store::TaskKind kind, const std::string& payload,
                                       store::TaskSchedule schedule,
                                       std::optional<std::string> project_id,
                                       std::optional<std::string> cwd) {
  auto task = store::insert_task(*state_->store, "t", kind, payload, schedule, project_id, cwd);
  // A failed insert is reported here, before value() is called on it.
  EXPECT_TRUE(task.has_value());
  return task.value();
}

store::Task SchedulerFixture::add_list_dir_task() {
  nlohmann::json payload{{"name", "list_dir"}, {"args", {{"path", work_root_.string()}}}};
  return add_task(store::TaskKind::kTool, payload.dump(),
                  {store::TaskSchedule::Kind::kOnce, "2025-01-01T00:00:00Z"});
}

}  // namespace tarn_agent::program::scheduler::testing
