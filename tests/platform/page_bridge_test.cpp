/*
 * Sends JSON messages to the bridge the way the page does and compares the envelopes that come
 * back. Names starting with "shell:" are answered by the bridge from its services and the app
 * handle; other names go to the command handler, and a name nobody takes is rejected as not found.
 * Events travel the other way, from an app handle through the hub to the pages that listen. The
 * fixture records commands, opened addresses and events, so tests can also show that something did
 * not happen. The last two tests cover the URL opener and the reader of scripted dialog answers.
 */
#include "platform/page_bridge.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/app_handle.h"
#include "support/log_capture.h"
#include "util/json_write.h"

namespace tarn_agent::platform {
namespace page_bridge_test {

// Keeps each event as its name, a space and the JSON payload. The lock covers writing and reading,
// and seen() returns a copy, so a caller never walks the list while an event is being added.
class RecordingPage : public PageConnection {
 public:
  void post_event(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mu);
    events.push_back(std::string(event) + " " + std::string(payload_json));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::string> events;
};

// The order of the fields matters: the hub, the handle and the dialogs are built before the bridge
// that uses them and destroyed after it.
class PageBridgeTest : public ::testing::Test {
 protected:
  // handler() and services() run before calls and opened exist. That works because their lambdas
  // only capture this and touch those lists once a message arrives.
  PageBridgeTest()
      : hub(std::make_shared<EventHub>()),
        app(std::make_shared<ipc::RecordingAppHandle>()),
        dialogs({std::string("/home/u/work"), std::nullopt, std::string("はい")}),
        bridge(hub, app, handler(), services()) {
    // Done in the body, as page_connection is declared after the bridge and is ready only now.
    page = hub->attach(page_connection);
  }

  // Returns true when it took the call and false for an unknown name, which the bridge turns into
  // its not-found error. The name is recorded before any comparison, so an empty list proves that
  // no message got this far.
  ipc::CommandHandler handler() {
    return [this](ipc::Call& call) {
      calls.push_back(call.name);
      if (call.name == "echo") {
        // The payload holds either JSON or bytes; get_if gives null for the other kind, and the
        // reply then says "bytes".
        const auto* args = std::get_if<nlohmann::json>(&call.payload);
        call.reply.resolve(args ? zor_core::json::write_compact(*args) : "\"bytes\"");
        return true;
      }
      if (call.name == "refuse") {
        call.reply.reject("no \"q\" </script>", ipc::ErrorCode::kRefused);
        return true;
      }
      if (call.name == "break") {
        call.reply.reject("sqlite: disk I/O error", ipc::ErrorCode::kFault);
        return true;
      }
      if (call.name == "bytes_size") {
        const auto* bytes = std::get_if<ipc::Bytes>(&call.payload);
        call.reply.resolve(std::to_string(bytes ? bytes->size() : 0));
        return true;
      }
      return false;
    };
  }

  // Fills in only the dialogs and the URL opener. The updater stays empty on purpose, which a
  // later test relies on.
  ShellServices services() {
    ShellServices s;
    s.dialogs = &dialogs;
    s.open_url = [this](std::string_view url) -> zor_core::Result<void, std::string> {
      opened.push_back(std::string(url));
      return {};
    };
    return s;
  }

  // The envelope of one message, or nothing when it was never answered.
  std::optional<std::string> send(std::string_view message) {
    std::optional<std::string> answer;
    // The callback writes to a local by reference, so this fits only calls that are answered
    // before handle_message returns. A message that is dropped leaves the answer empty.
    bridge.handle_message(page, message, [&](std::string envelope) { answer = envelope; });
    return answer;
  }

  std::shared_ptr<EventHub> hub;
  std::shared_ptr<ipc::RecordingAppHandle> app;
  // Hands out its answers in order, one for each dialog. Once they are used up, a dialog counts as
  // cancelled.
  ScriptedDialogs dialogs;
  PageBridge bridge;
  std::shared_ptr<RecordingPage> page_connection = std::make_shared<RecordingPage>();
  // Identifies the sender to the bridge, which needs it to know whose listening to change. It is 0
  // until the hub gives out the real number.
  PageId page = 0;
  std::vector<std::string> calls;
  std::vector<std::string> opened;
};

TEST_F(PageBridgeTest, CommandsGetTheirArgumentsAndReplyOnce) {
  EXPECT_EQ(send(R"({"name":"echo","args":{"text":"日本語 \"q\" </script>"}})"),
            R"({"ok":{"text":"日本語 \"q\" </script>"}})");
  // Missing arguments reach the command as an empty object, not as null.
  EXPECT_EQ(send(R"({"name":"echo"})"), R"({"ok":{}})");
  // The numbers arrive as three raw bytes, and the reply is put into the envelope as JSON, so the
  // size is a number and not a string.
  EXPECT_EQ(send(R"({"name":"bytes_size","bytes":[0,255,7]})"), R"({"ok":3})");
}

// A command's rejection names its code after the text; the shell's own (below) has none.
TEST_F(PageBridgeTest, CommandRejectionsCarryTheirCodeAfterTheText) {
  EXPECT_EQ(send(R"({"name":"refuse"})"), R"({"error":"no \"q\" </script>","code":"refused"})");
  EXPECT_EQ(send(R"({"name":"break"})"), R"({"error":"sqlite: disk I/O error","code":"fault"})");
}

TEST_F(PageBridgeTest, UnknownNamesAreRejectedWithTheNotFoundText) {
  EXPECT_EQ(send(R"({"name":"nope","args":{}})"), R"({"error":"Command nope not found"})");
  // Command names are case-sensitive.
  EXPECT_EQ(send(R"({"name":"Echo","args":{}})"), R"({"error":"Command Echo not found"})");
  EXPECT_EQ(send(R"({"name":"shell:nope"})"), R"({"error":"Command shell:nope not found"})");
}

TEST_F(PageBridgeTest, MessagesThatDoNotReadAreDroppedUnansweredWithAWarning) {
  zor_test::LogCapture log;
  // Covers broken JSON, a message that is not an object, a missing name, a name that is not text,
  // a byte above 255 and bytes that are not a list.
  for (const char* message :
       {"not json", "[]", R"({"args":{}})", R"({"name":7})", R"({"name":"echo","bytes":[256]})",
        R"({"name":"echo","bytes":"x"})"}) {
    EXPECT_EQ(send(message), std::nullopt) << message;
  }
  EXPECT_EQ(log.count(zor_core::log::Level::kWarn, "page message dropped"), 6u);
  // The last two messages name a real command, yet the handler must not see them, because the
  // whole message is read first.
  EXPECT_TRUE(calls.empty());
}

TEST_F(PageBridgeTest, ShellCallsNeverReachTheCommandHandler) {
  EXPECT_EQ(send(R"({"name":"shell:version"})"), R"({"ok":"0.15.0"})");
  EXPECT_TRUE(calls.empty());
}

TEST_F(PageBridgeTest, EventsReachOnlyPagesThatListen) {
  auto other = std::make_shared<RecordingPage>();
  hub->attach(other);
  // This goes to the recording handle, which was built without the hub, and no page listens yet,
  // so the event with 1 must not turn up below.
  app->emit("test:event", nlohmann::json{{"n", 1}});
  EXPECT_EQ(send(R"({"name":"shell:listen","args":{"event":"test:event"}})"), R"({"ok":null})");
  EXPECT_EQ(send(R"({"name":"shell:listen","args":{"event":"test:event"}})"), R"({"ok":null})");
  // Unlike the fixture's handle, this one is connected to the hub and delivers to its pages.
  ShellAppHandle handle(hub, {});
  handle.emit("test:event", nlohmann::json{{"n", 2}});
  // Two listens need two unlistens.
  send(R"({"name":"shell:unlisten","args":{"event":"test:event"}})");
  handle.emit("test:event", nlohmann::json{{"n", 3}});
  send(R"({"name":"shell:unlisten","args":{"event":"test:event"}})");
  handle.emit("test:event", nlohmann::json{{"n", 4}});
  // Two listens still deliver each event once. After the first unlisten one listen is left, so 3
  // arrives; after the second none is left, so 4 does not. The other page never listened and gets
  // nothing.
  EXPECT_EQ(page_connection->seen(),
            (std::vector<std::string>{R"(test:event {"n":2})", R"(test:event {"n":3})"}));
  EXPECT_TRUE(other->seen().empty());
}

TEST_F(PageBridgeTest, ShellArgumentsAreChecked) {
  // A missing key and a value of the wrong type have different error texts, and the second also
  // names the type that was found.
  EXPECT_EQ(send(R"({"name":"shell:listen","args":{}})"),
            R"({"error":"command shell:listen missing required key event"})");
  EXPECT_EQ(
      send(R"({"name":"shell:open_url","args":{"url":null}})"),
      R"({"error":"invalid args `url` for command `shell:open_url`: invalid type: null, expected a string"})");
  EXPECT_EQ(
      send(R"({"name":"shell:dialog_open","args":{"directory":"yes"}})"),
      R"({"error":"invalid args `directory` for command `shell:dialog_open`: invalid type: string \"yes\", expected a boolean"})");
}

TEST_F(PageBridgeTest, ShellArgumentsOfTheirOwnShapesAreCheckedInOrder) {
  // Each message is paired with its exact envelope. The page sees these texts, so a change of
  // wording in the argument checks shows up here.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"shell:dialog_open","args":{"filters":"x"}})",
       R"({"error":"invalid args `filters` for command `shell:dialog_open`: invalid type: string \"x\", expected a sequence"})"},
      {R"({"name":"shell:dialog_open","args":{"filters":[{"name":"a"}]}})",
       R"({"error":"invalid args `filters` for command `shell:dialog_open`: invalid type: map, expected a filter {name, extensions}"})"},
      {R"({"name":"shell:dialog_open","args":{"filters":[{"name":"a","extensions":[1]}]}})",
       R"({"error":"invalid args `filters` for command `shell:dialog_open`: invalid type: integer `1`, expected a string"})"},
      // The first failing key in reading order is the one reported.
      {R"({"name":"shell:dialog_message","args":{"buttons":[1]}})",
       R"({"error":"command shell:dialog_message missing required key message"})"},
      {R"({"name":"shell:dialog_message","args":{"message":"m","buttons":["a"]}})",
       R"({"error":"invalid args `buttons` for command `shell:dialog_message`: invalid type: sequence, expected two button labels"})"},
      {R"({"name":"shell:exit","args":{"code":"3"}})",
       R"({"error":"invalid args `code` for command `shell:exit`: invalid type: string \"3\", expected i32"})"},
  };
  for (const auto& [message, want] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(send(message), want);
  }
  // The exit call with a text for its code was among the cases, and it must not have reached the
  // handle.
  EXPECT_EQ(app->exit_code(), std::nullopt);
}

// Uses up the fixture's three answers in order: the folder, nothing, then the label. The fourth
// dialog finds none left and answers with the second button, the cancelling one.
TEST_F(PageBridgeTest, DialogsAnswerThePathOrNothingAndThePressedLabel) {
  EXPECT_EQ(
      send(
          R"({"name":"shell:dialog_open","args":{"title":"作業フォルダを選択","directory":true}})"),
      R"({"ok":"/home/u/work"})");
  EXPECT_EQ(
      send(
          R"({"name":"shell:dialog_open","args":{"filters":[{"name":"音","extensions":["mp3"]}]}})"),
      R"({"ok":null})");
  EXPECT_EQ(
      send(R"({"name":"shell:dialog_message","args":{"message":"m","buttons":["はい","いいえ"]}})"),
      R"({"ok":"はい"})");
  // The answers ran out: cancel.
  EXPECT_EQ(
      send(R"({"name":"shell:dialog_message","args":{"message":"m","buttons":["はい","いいえ"]}})"),
      R"({"ok":"いいえ"})");
}

TEST_F(PageBridgeTest, UrlsGoToTheOpener) {
  EXPECT_EQ(send(R"({"name":"shell:open_url","args":{"url":"https://example.com/"}})"),
            R"({"ok":null})");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/"}));
}

TEST_F(PageBridgeTest, EmptySlotsAreNotAvailableAndProcessCallsReachTheHandle) {
  // The services leave the updater unset, and the call is answered with an error instead of being
  // dropped.
  EXPECT_EQ(send(R"({"name":"shell:updater_check"})"),
            R"({"error":"the updater is not available"})");
  EXPECT_EQ(send(R"({"name":"shell:updater_install"})"),
            R"({"error":"the updater is not available"})");
  EXPECT_EQ(send(R"({"name":"shell:exit","args":{"code":3}})"), R"({"ok":null})");
  // The handle only records the code, so the test process keeps running.
  EXPECT_EQ(app->exit_code(), 3);
  EXPECT_EQ(send(R"({"name":"shell:restart"})"), R"({"ok":null})");
  EXPECT_EQ(app->restarts(), 1);
}

TEST(OpenUrl, OnlyTheFourSchemesAreHandedOver) {
  // The opener does not exist, so the error tells how far the call got. A file address is turned
  // down for its scheme before any start is tried; the https address below passes that check and
  // fails at the start.
  auto refused = open_url_with("/nonexistent/opener", "file:///etc/passwd");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      refused.error(),
      "cannot open file:///etc/passwd: only http, https, mailto and tel addresses are opened");
  auto missing = open_url_with("/nonexistent/opener", "https://example.com/");
  ASSERT_FALSE(missing.has_value());
  // Only the beginning is compared, as the system's reason follows it.
  EXPECT_EQ(missing.error().rfind("cannot start /nonexistent/opener: ", 0), 0u);
}

TEST(DialogAnswers, ReadsAListOfTextsAndNulls) {
  auto answers = read_dialog_answers(R"(["/tmp/a", null, "はい"])");
  ASSERT_TRUE(answers.has_value());
  EXPECT_EQ(*answers, (std::vector<std::optional<std::string>>{"/tmp/a", std::nullopt, "はい"}));
  // An object, a list with a number in it and broken JSON are all refused as a whole; no partial
  // list comes back.
  EXPECT_FALSE(read_dialog_answers(R"({"a":1})").has_value());
  EXPECT_FALSE(read_dialog_answers(R"([1])").has_value());
  EXPECT_FALSE(read_dialog_answers(R"([)").has_value());
}

}  // namespace page_bridge_test
}  // namespace tarn_agent::platform
