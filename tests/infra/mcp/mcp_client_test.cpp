#include "infra/mcp/mcp_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "mcp_test_support.h"
#include "support/log_capture.h"
#include "support/process_group.h"

namespace tarn_test_mcp {
namespace mcp_client_test {

using mcp::McpClient;
using mcp::McpClientError;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::unique_ptr<McpClient> fake_client(const zor_test::TempDir& dir, const json& script) {
  std::filesystem::path file = dir.write("script.json", script.dump());
  auto child = zor_core::process::Child::start(
      {.program = FAKE_MCP_SERVER, .args = {"--script", file.string()}});
  EXPECT_TRUE(child.has_value());
  return std::make_unique<McpClient>(std::move(*child));
}

Clock::time_point in(std::chrono::milliseconds ms) { return Clock::now() + ms; }
// For what must answer: only a hang meets it, whatever the machine's load.
constexpr auto kLong = std::chrono::seconds(120);

TEST(McpClient, ATimedOutRequestIsCancelledAndItsLateReplyDropped) {
  zor_test::TempDir dir;
  std::filesystem::path log = dir.path() / "received";
  auto client = fake_client(dir, {{"calls", {{"slow", "silent"}}}, {"log", log.string()}});
  auto slow = client->call_tool("slow", json::object(), in(std::chrono::milliseconds(200)));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, McpClientError::Kind::kTimedOut);
  // The fake answers "late" to the cancelled id first; this call must still get its own reply.
  auto next = client->call_tool("echo", {{"n", 2}}, in(kLong));
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_EQ((*next)["content"][0]["text"], R"({"n":2})");
  std::string received = zor_test::read_file_bytes(log);
  const size_t call = received.find(R"("method":"tools/call")");
  ASSERT_NE(call, std::string::npos) << received;
  const size_t line_start = received.rfind('\n', call) + 1;
  const json sent =
      json::parse(received.substr(line_start, received.find('\n', call) - line_start));
  EXPECT_NE(received.find(R"("method":"notifications/cancelled","params":{"reason":"timed out",)"
                          R"("requestId":)" +
                          sent["id"].dump() + "}"),
            std::string::npos)
      << received;
}

TEST(McpClient, AReplySentBeforeAnyRequestIsNotTakenForOne) {
  zor_test::TempDir dir;
  json early = {{"jsonrpc", "2.0"}, {"result", {{"protocolVersion", "bogus"}}}};
  json lines = json::array();
  for (int id = 0; id < 4; ++id) {
    early["id"] = id;
    lines.push_back(early.dump());
  }
  auto client = fake_client(dir, {{"at_start", lines}});
  auto info = client->initialize(in(kLong));
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->name, "fake-mcp");
  EXPECT_EQ(info->version, "1.2.3");
  EXPECT_EQ(info->protocol_version, "2025-06-18");
  auto echo = client->call_tool("echo", {{"n", 1}}, in(kLong));
  ASSERT_TRUE(echo.has_value()) << echo.error().message;
  EXPECT_EQ((*echo)["content"][0]["text"], R"({"n":1})");
}

TEST(McpClient, AServerThatKeepsIdsIn32BitsIsAnsweredAndListed) {
  zor_test::TempDir dir;
  std::filesystem::path log = dir.path() / "received";
  auto client = fake_client(dir, {{"ids_as_int32", true}, {"log", log.string()}});
  auto info = client->initialize(in(kLong));
  ASSERT_TRUE(info.has_value()) << info.error().message;
  ASSERT_TRUE(client->list_tools(in(kLong)).has_value());
  auto echo = client->call_tool("echo", {{"n", 1}}, in(kLong));
  ASSERT_TRUE(echo.has_value()) << echo.error().message;
  // Small ids, counted from 1 as the SDK clients count them.
  EXPECT_NE(zor_test::read_file_bytes(log).find(R"("id":1,"jsonrpc":"2.0","method":"initialize")"),
            std::string::npos)
      << zor_test::read_file_bytes(log);
}

// Servers that pass ids through a double or a string echo them in other forms.
TEST(McpClient, AReplyMatchesTheRequestWhoseIdItsIdReadsAs) {
  struct Case {
    const char* form;  // "{}" stands for the id
    bool matches;
  };
  const Case cases[] = {
      {"{}", true},      {"\"{}\"", true},          {"{}.0", true},
      {"{}e0", true},    {"{}0e-1", true},          {"\"{}.0\"", true},
      {"\" {}\"", true}, {"{}.5", false},           {"\"#{}\"", false},
      {"[{}]", false},   {"\"\\\"{}\\\"\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    zor_test::TempDir dir;
    auto client = fake_client(dir, {{"reply_id_form", c.form}});
    if (!c.matches) {
      auto info = client->initialize(in(std::chrono::milliseconds(300)));
      ASSERT_FALSE(info.has_value());
      EXPECT_EQ(info.error().kind, McpClientError::Kind::kTimedOut);
      continue;
    }
    auto info = client->initialize(in(kLong));
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_EQ(info->name, "fake-mcp");
    ASSERT_TRUE(client->list_tools(in(kLong)).has_value());
    auto echo = client->call_tool("echo", {{"n", 3}}, in(kLong));
    ASSERT_TRUE(echo.has_value()) << echo.error().message;
    EXPECT_EQ((*echo)["content"][0]["text"], R"({"n":3})");
  }
}

// A second answer, an id never sent and one that is no id of ours: each is logged and dropped,
// and the calls after them are answered.
TEST(McpClient, RepliesThatMatchNoRequestAreDroppedAndTheServerStaysUp) {
  zor_test::LogCapture logs;
  zor_test::TempDir dir;
  const json stray_line = {{"jsonrpc", "2.0"}, {"result", json::object()}};
  json before = json::array();
  for (const json& id : {json(-1), json(999), json("abc")}) {
    json line = stray_line;
    line["id"] = id;
    before.push_back(line.dump());
  }
  auto client =
      fake_client(dir, {{"calls",
                         {{"stray",
                           {{"result", {{"content", {{{"type", "text"}, {"text", "mine"}}}}}},
                            {"before", before},
                            {"twice", true}}}}}});
  ASSERT_TRUE(client->initialize(in(kLong)).has_value());
  std::optional<std::string> ended;
  client->on_ended([&](const std::string& why) { ended = why; });
  auto stray = client->call_tool("stray", json::object(), in(kLong));
  ASSERT_TRUE(stray.has_value()) << stray.error().message;
  EXPECT_EQ((*stray)["content"][0]["text"], "mine");
  // The second answer must be read before the next call waits: were that call waiting, the
  // second answer could be its own under a mixed-up id, and it would fail.
  logs.wait_for(zor_core::log::Level::kWarn,
                "MCP server sent a reply that matches no request; dropped", 4);
  for (int n = 0; n < 2; ++n) {
    auto echo = client->call_tool("echo", {{"n", n}}, in(kLong));
    ASSERT_TRUE(echo.has_value()) << echo.error().message;
    EXPECT_EQ((*echo)["content"][0]["text"], json({{"n", n}}).dump());
  }
  EXPECT_EQ(ended, std::nullopt);
  std::vector<std::string> dropped;
  for (const auto& event : logs.events()) {
    if (event.message == "MCP server sent a reply that matches no request; dropped") {
      EXPECT_EQ(event.level, zor_core::log::Level::kWarn);
      dropped.push_back(event.fields.at(0).value);
    }
  }
  // The call of "stray" had id 2.
  EXPECT_EQ(dropped, (std::vector<std::string>{"-1", "999", R"("abc")", "2"}));
}

// A server that answers a call under the id of one it answered before: the waiting call fails
// at once, not at its deadline, and the server stays up for the calls after it.
TEST(McpClient, AnAnswerUnderAnIdAlreadyAnsweredFailsTheWaitingCallAtOnce) {
  zor_test::TempDir dir;
  // initialize is 1, the first call 2; the second call's answer says 2 again.
  auto client = fake_client(
      dir,
      {{"calls",
        {{"confused",
          {{"result", {{"content", {{{"type", "text"}, {"text", "whose?"}}}}}}, {"as_id", 2}}}}}});
  ASSERT_TRUE(client->initialize(in(kLong)).has_value());
  std::optional<std::string> ended;
  client->on_ended([&](const std::string& why) { ended = why; });
  ASSERT_TRUE(client->call_tool("echo", {{"n", 1}}, in(kLong)).has_value());
  auto confused = client->call_tool("confused", json::object(), in(kLong));
  ASSERT_FALSE(confused.has_value());
  EXPECT_EQ(confused.error().message,
            "MCP server answered request 2 twice, so its answer to this call cannot be told apart");
  auto echo = client->call_tool("echo", {{"n", 2}}, in(kLong));
  ASSERT_TRUE(echo.has_value()) << echo.error().message;
  EXPECT_EQ((*echo)["content"][0]["text"], json({{"n", 2}}).dump());
  EXPECT_EQ(ended, std::nullopt);
}

TEST(McpClient, AServerThatExitsWhileItsHelperHoldsTheOutputFailsItsCallsAtOnce) {
  zor_test::become_subreaper();
  zor_test::TempDir dir;
  std::filesystem::path pid_file = dir.path() / "pid";
  auto client = fake_client(dir, {{"fork_helper", true},
                                  {"pid_file", pid_file.string()},
                                  {"calls", {{"die", {{"exit", 4}}}}}});
  auto call = client->call_tool("die", json::object(), in(kLong));
  ASSERT_FALSE(call.has_value());
  EXPECT_EQ(call.error().kind, McpClientError::Kind::kFailed);
  EXPECT_EQ(call.error().message, "MCP server exited (exit code 4)");
  auto later = client->call_tool("echo", json::object(), in(kLong));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().message, "MCP server exited (exit code 4)");
  // The helper went with its server.
  EXPECT_TRUE(zor_test::process_group_gone(std::stoi(zor_test::read_file_bytes(pid_file))));
}

TEST(McpClient, AStoppedRequestEndsAtOnce) {
  zor_test::TempDir dir;
  auto client = fake_client(dir, {{"calls", {{"slow", "silent"}}}});
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  auto slow = client->call_tool("slow", json::object(), in(kLong), stop.get_token());
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, McpClientError::Kind::kStopped);
}

TEST(McpClient, ConcurrentRequestsEachGetTheirOwnReply) {
  zor_test::TempDir dir;
  auto client = fake_client(dir, json::object());
  std::vector<std::string> got(16);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 16; ++i) {
      callers.emplace_back([&, i] {
        auto reply = client->call_tool("echo", {{"i", i}}, in(kLong));
        got[i] = reply.has_value() ? (*reply)["content"][0]["text"].get<std::string>()
                                   : reply.error().message;
      });
    }
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], json({{"i", i}}).dump());
}

TEST(McpClient, AClosedStreamFailsEveryRequestWithTheExitAndRaisesNoSigpipe) {
  zor_test::TempDir dir;
  auto client = fake_client(dir, {{"exit_at_start", 3}});
  // The first write may meet the closed pipe (EPIPE, with SIGPIPE blocked) or the reader may
  // have seen the end first; either way nothing kills this process and later calls fail alike.
  auto first = client->call_tool("echo", json::object(), in(kLong));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, McpClientError::Kind::kFailed);
  EXPECT_NE(first.error().message.find("(exit code 3)"), std::string::npos)
      << first.error().message;
  auto later = client->call_tool("echo", json::object(), in(kLong));
  ASSERT_FALSE(later.has_value());
  EXPECT_NE(later.error().message.find("(exit code 3)"), std::string::npos)
      << later.error().message;
}

TEST(McpClient, AWriteToAServerThatStopsReadingEndsAtTheDeadline) {
  zor_test::TempDir dir;
  auto client = fake_client(dir, {{"never_read", true}});
  ASSERT_TRUE(client->initialize(in(kLong)).has_value());
  // Far more than a pipe holds: the write backs up until the deadline.
  auto big = client->call_tool("echo", {{"blob", std::string(4 << 20, 'x')}},
                               in(std::chrono::milliseconds(300)));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, McpClientError::Kind::kTimedOut);
  // Half a message is on the wire: nothing more can be framed.
  auto next = client->call_tool("echo", json::object(), in(kLong));
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().message, "MCP server stopped reading its input");
}

TEST(McpClient, ACancelledClientFailsLaterRequests) {
  zor_test::TempDir dir;
  auto client = fake_client(dir, json::object());
  client->cancel();
  auto reply = client->call_tool("echo", json::object(), in(kLong));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "MCP client cancelled");
}

TEST(McpClient, ALineThatIsNotAMessageIsLoggedShortAndSkipped) {
  zor_test::LogCapture logs;
  zor_test::TempDir dir;
  std::string long_garbage(300, 'g');
  auto client =
      fake_client(dir, {{"before_initialize_reply", {"not json", "[1,2]", long_garbage}}});
  auto info = client->initialize(in(kLong));
  ASSERT_TRUE(info.has_value()) << info.error().message;
  EXPECT_EQ(info->name, "fake-mcp");
  EXPECT_EQ(info->version, "1.2.3");
  EXPECT_EQ(info->protocol_version, "2025-06-18");
  std::vector<std::string> lines;
  for (const auto& event : logs.events()) {
    if (event.message == "MCP server sent a line that is not a JSON-RPC message") {
      lines.push_back(event.fields.at(0).value);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"not json", "[1,2]", std::string(200, 'g')}));
}

}  // namespace mcp_client_test
}  // namespace tarn_test_mcp
