#include "session_fixture.h"

#include "store/conversations.h"
#include "store/messages.h"
#include "support/store_files.h"

namespace tarn_agent::session::testing {

SessionFixture::SessionFixture()
    : data_home_("XDG_DATA_HOME", (dir_.path() / "data").string()),
      store_(std::make_shared<zor_core::store::Store>(zor_test::open_test_store(dir_.path()))) {
  auto conversation = zor_core::store::insert_conversation(*store_, "c", std::nullopt);
  EXPECT_TRUE(conversation.has_value());
  conv_id_ = conversation.value().id;
  auto turn =
      zor_core::store::add_plain_message(*store_, conv_id_, zor_core::store::Author::kUser, "hi");
  EXPECT_TRUE(turn.has_value());
  turn_id_ = turn.value().id;
}

std::vector<std::string> SessionFixture::events() const {
  std::vector<std::string> out;
  for (const auto& e : app_->emitted()) out.push_back(e.event + " " + e.payload_json);
  return out;
}

}  // namespace tarn_agent::session::testing
