/*
 * Seeds what the session tests start from, then lets them watch a turn from outside. The
 * constructor builds paths, store and state on one temp folder and stores a conversation with the
 * user message "hi". Events that turns emit go into one record, which wait_for() blocks on and
 * events() prints as lines.
 */
#include "session_fixture.h"

#include "store/conversations.h"
#include "store/messages.h"
#include "support/store_files.h"

namespace tarn_agent::session::testing {

// Members are built in the order the header declares them, whatever this list says. The log sink
// can take lines_.first because lines_ comes before state_ and has its own initializer.
SessionFixture::SessionFixture(program::AppStateParts parts, VaultInUse vault)
    : paths_(vault == VaultInUse::kStandard
                 ? infra::DataPaths::in(dir_.path() / "data" / infra::kAppIdentifier)
                 : infra::DataPaths::with_vault(dir_.path() / "data" / infra::kAppIdentifier,
                                                dir_.path() / "work" / "vault")),
      store_(std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path()))),
      state_(paths_, store_, std::make_shared<infra::logging::LogSink>(lines_.first),
             std::make_shared<infra::secrets::MemoryCredentialStore>(), std::move(parts)) {
  auto conversation = zor_core::store::insert_conversation(*store_, "c", std::nullopt);
  EXPECT_TRUE(conversation.has_value());
  conv_id_ = conversation.value().id;
  auto turn =
      zor_core::store::add_plain_message(*store_, conv_id_, zor_core::store::Author::kUser, "hi");
  EXPECT_TRUE(turn.has_value());
  turn_id_ = turn.value().id;
}

void WaitingAppHandle::emit_json(std::string_view event, std::string payload_json) {
  RecordingAppHandle::emit_json(event, std::move(payload_json));
  // The event is already recorded here. Taking the lock keeps the notification from falling
  // between a waiter's check and its sleep, where it would be lost.
  std::lock_guard lock(wait_mu_);
  changed_.notify_all();
}

std::string WaitingAppHandle::wait_for(std::string_view event, size_t n) {
  std::unique_lock lock(wait_mu_);
  std::string found;
  // Every wake counts the whole record again, so an event emitted before the call also matches.
  // There is no timeout.
  changed_.wait(lock, [&] {
    size_t seen = 0;
    for (const auto& e : emitted()) {
      if (e.event == event && ++seen == n) {
        found = e.payload_json;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::string> SessionFixture::events() const {
  std::vector<std::string> out;
  for (const auto& e : app_->emitted()) out.push_back(e.event + " " + e.payload_json);
  return out;
}

}  // namespace tarn_agent::session::testing
