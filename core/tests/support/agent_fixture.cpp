/*
 * Opens the store inside the fixture's temp folder, scripts its client, and joins recorded stream
 * pieces into one string.
 */
#include "support/agent_fixture.h"

#include "support/store_files.h"

namespace zor_test {

AgentFixture::AgentFixture(std::string_view script)
    : store(open_test_store(dir.path())), client(FakeLlmClient::from_script(script)) {}

std::string TokenRecorder::text() const {
  std::string out;
  for (const std::string& piece : pieces()) out += piece;
  return out;
}

}  // namespace zor_test
