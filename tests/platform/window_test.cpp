// The main window with a real web view: the page's scheme and CSP, the bridge's calls and
// events, and what a foreign page or a navigation off the app can do. Runs under Xvfb.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/app_handle.h"
#include "main_loop_wait.h"
#include "platform/event_hub.h"
#include "platform/main_window.h"
#include "platform/page_bridge.h"
#include "platform/process_control.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/log.h"

namespace tarn_agent::platform {
namespace window_test {

// Records WARN events so a test can wait for the one it expects.
class WarnRecorder : public zor_core::log::Sink {
 public:
  // Lines below WARN leave before the lock is taken. The lock is there because lines may be logged
  // on one thread while the test counts on another.
  void consume(const zor_core::log::Event& event) override {
    if (event.level < zor_core::log::Level::kWarn) return;
    std::lock_guard lock(mu_);
    messages_.push_back(event.message);
  }
  // A message counts if it equals the text in full; one that merely contains it does not.
  size_t count(std::string_view message) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& m : messages_) n += m == message ? 1 : 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> messages_;
};

// Two scripts, one inline and one from a file, each leave a mark on window. The page's CSP has to
// stop the first and let the second run, so a test can read from the marks whether the policy
// holds.
constexpr const char* kIndex =
    "<!doctype html><html><head><meta charset=utf-8>"
    "<script>window.inlineRan = true;</script><script src=\"probe.js\"></script>"
    "</head><body>test page</body></html>";

// Gives each test a shown window whose page has finished loading. Calls from the page land in
// handle(), js() runs script in the page and brings its result back, and links meant for the
// outside are collected in opened.
class WindowTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not as listed here: hub before app, and both
  // before bridge, which takes them. The bridge's handler reaches members declared further down,
  // which is fine because no call can come before the page runs.
  WindowTest()
      : assets({{"index.html", kIndex}, {"probe.js", "window.externalRan = true;"}}),
        hub(std::make_shared<EventHub>()),
        app(std::make_shared<ShellAppHandle>(hub, ShellAppHandle::Process{})),
        bridge(
            hub, app, [this](ipc::Call& call) { return handle(call); }, ShellServices{}) {
    // Installed before the window is built, so a warning from its construction or from the first
    // load is recorded too.
    auto pipeline = std::make_shared<zor_core::log::Pipeline>();
    pipeline->filter = zor_core::log::Filter::parse_or_default("info");
    pipeline->sinks.push_back(warns);
    zor_core::log::replace_pipeline_for_testing(pipeline);
    MainWindowOptions options;
    // Keeps the link instead of opening it, so no test starts a browser or mail program.
    options.open_link = [this](std::string_view url) { opened.push_back(std::string(url)); };
    window = std::make_unique<MainWindow>(bridge, assets, options);
    // GObject wants a plain C function: the unary plus turns the captureless lambda into one, and
    // the counter travels as user data.
    g_signal_connect(window->view(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                     }),
                     &loads);
    window->show();
    // ASSERT macros return from the function they stand in, which a constructor does not allow, so
    // a load that never finishes is reported here and the test body still runs.
    EXPECT_TRUE(run_until([&] { return loads >= 1; }));
  }

  // The window goes first, so the page can make no further call that would start a worker. The
  // workers are then joined while the members they use still exist; destroying a std::thread that
  // is still joinable would end the process.
  ~WindowTest() override {
    window.reset();
    for (auto& worker : workers) worker.join();
    zor_core::log::replace_pipeline_for_testing(nullptr);
  }

  // Stands in for the program's commands. True means the call was taken and its reply is settled
  // here or later by a worker; false leaves the name unknown, which the page sees as a rejection.
  // The counter goes up before the name is looked at, so it also proves when nothing arrived at
  // all.
  bool handle(ipc::Call& call) {
    ++handled;
    // Null if the payload is not JSON. The commands that dereference it need a JSON payload;
    // refuse does not read it.
    const auto* args = std::get_if<nlohmann::json>(&call.payload);
    if (call.name == "echo") {
      call.reply.resolve(zor_core::json::write_compact(*args));
      return true;
    }
    if (call.name == "echo_later") {
      // The worker gets its own copy of the reply and the finished text, as call is only a
      // reference and may not outlive this function. The thread id is stored before the reply is
      // resolved, so a test that has the reply also sees the id.
      workers.emplace_back([reply = call.reply, text = zor_core::json::write_compact(*args), this] {
        reply_thread = std::this_thread::get_id();
        reply.resolve(text);
      });
      return true;
    }
    if (call.name == "emit_then_reply") {
      // The event goes out before the reply on purpose: the test of their order rests on these two
      // lines.
      app->emit("test:event", *args);
      call.reply.resolve("null");
      return true;
    }
    if (call.name == "emit_burst_then_reply") {
      // All events are posted back to back within one command, so they pile up ahead of the page,
      // and the reply is posted behind the last of them.
      const int count = args->at("count").get<int>();
      for (int i = 0; i < count; ++i) app->emit("test:event", burst_event(i));
      call.reply.resolve("null");
      return true;
    }
    if (call.name == "refuse") {
      call.reply.reject("no title", ipc::ErrorCode::kRefused);
      return true;
    }
    // The way back from the page to the test: listeners in the page invoke it, and the test waits
    // for recorded_count() to rise.
    if (call.name == "record") {
      std::lock_guard lock(mu);
      recorded.push_back(zor_core::json::write_compact(*args));
      call.reply.resolve("null");
      return true;
    }
    return false;
  }

  // An event of a kibibyte, as a long answer's many deltas add up.
  static nlohmann::json burst_event(int i) { return {{"i", i}, {"pad", std::string(1000, 'x')}}; }

  // Runs an async function body in the page and gives its result as JSON text.
  std::string js(const std::string& body) {
    // The result comes through a callback on the main loop, so run_until has to turn the loop for
    // it to arrive. The callback writes to these two locals through ctx.
    std::string out;
    bool finished = false;
    struct Ctx {
      std::string* out;
      bool* finished;
    } ctx{&out, &finished};
    // The body is that of an async function, so it may use await and return. The length -1 says
    // the text ends at its NUL.
    webkit_web_view_call_async_javascript_function(
        window->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          // A script that throws gives its message as the result, so the caller's comparison fails
          // with the reason in view.
          if (error != nullptr) {
            *c->out = std::string("error: ") + error->message;
            g_error_free(error);
          } else {
            // The result is JSON text, so a string comes back with its quotes: returning 'a' gives
            // "a", quotes included. A body that returns nothing has no JSON form and the call
            // yields null, shown as undefined. Both the text and the value belong to this callback
            // and are released here.
            gchar* json = jsc_value_to_json(value, 0);
            *c->out = json != nullptr ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          }
          *c->finished = true;
        },
        &ctx);
    EXPECT_TRUE(run_until([&] { return finished; }));
    return out;
  }

  // Takes the lock so a test can poll it while the page's calls are still adding entries.
  size_t recorded_count() {
    std::lock_guard lock(mu);
    return recorded.size();
  }

  // The order of these members matters: each is destroyed before those above it, so the bridge
  // goes before the hub and app it was given.
  MemoryAssets assets;
  std::shared_ptr<EventHub> hub;
  std::shared_ptr<ShellAppHandle> app;
  PageBridge bridge;
  // Set here, not in the constructor's list, yet still before the constructor's body, which puts
  // it into the log pipeline.
  std::shared_ptr<WarnRecorder> warns = std::make_shared<WarnRecorder>();
  std::unique_ptr<MainWindow> window;
  int loads = 0;
  std::atomic<int> handled{0};
  std::vector<std::thread> workers;
  std::atomic<std::thread::id> reply_thread{};
  std::mutex mu;
  std::vector<std::string> recorded;  // Guarded by mu.
  std::vector<std::string> opened;
};

TEST_F(WindowTest, ThePageLoadsUnderItsCspWithItsFilesFromTheScheme) {
  EXPECT_EQ(js("return window.location.href"), "\"tarn://app/index.html\"");
  // The origin the page's local storage is kept under.
  EXPECT_EQ(js("localStorage.setItem('k', 'v'); return [window.origin, localStorage.getItem('k')]"),
            R"(["tarn://app","v"])");
  // The first value shows the inline script was blocked, the second that the file from the app's
  // own scheme ran, the third that the bridge's object is there.
  EXPECT_EQ(js("return [typeof window.inlineRan, window.externalRan === true, typeof window.tarn]"),
            R"(["undefined",true,"object"])");
  // A file the assets lack is answered with a status, so fetch resolves instead of throwing.
  EXPECT_EQ(js("const r = await fetch('/missing.js'); return r.status"), "404");
  EXPECT_EQ(js("const r = await fetch('/probe.js'); return r.headers.get('content-type')"),
            "\"text/javascript; charset=utf-8\"");
  EXPECT_EQ(gtk_window_get_title(window->window()), std::string("tarn-agent"));
}

TEST_F(WindowTest, AnAddedStyleSheetReachesTheLoadedPageBelowItsOwnRules) {
  // By specificity html:root beats the plain * used below. The page's colour can therefore win
  // only if the window's sheet ranks under the page's own sheets as a whole.
  window->add_style_sheet(
      ":root { --from-window: 'A B', sans-serif; } html:root { color: rgb(1, 2, 3); }");
  // Polled, so the test does not depend on the sheet being in force the moment the call returns.
  // The page reports the family in double quotes although it was given in single ones, and JSON
  // then escapes them.
  EXPECT_TRUE(run_until([&] {
    return js("return getComputedStyle(document.documentElement)"
              ".getPropertyValue('--from-window').trim()") == R"("\"A B\", sans-serif")";
  }));
  // The page's own rule wins, however plain its selector.
  EXPECT_EQ(js("const sheet = new CSSStyleSheet(); sheet.replaceSync('* { color: rgb(4, 5, 6) }');"
               "document.adoptedStyleSheets = [sheet];"
               "return getComputedStyle(document.documentElement).color"),
            R"js("rgb(4, 5, 6)")js");
}

// Two surfaces are checked, the web view and the GTK window behind it: if only one had the colour,
// the other could show through as a flash of something else.
TEST_F(WindowTest, TheWindowAndTheViewAreDrawnInTheGivenBackground) {
  window->set_background("#1e1f22");
  GdkRGBA view{};
  webkit_web_view_get_background_color(window->view(), &view);
  GdkRGBA* behind = nullptr;
  // The colour comes back as a newly allocated copy, which the test frees at the end.
  gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(window->window())),
                        GTK_STATE_FLAG_NORMAL, "background-color", &behind, nullptr);
  ASSERT_NE(behind, nullptr);
  for (const GdkRGBA& colour : {view, *behind}) {
    // GTK keeps channels as fractions from 0 to 1: 0x1e is 30, held as 30/255, about 0.118.
    // Rounding after the multiplication absorbs the floating-point error.
    EXPECT_EQ(std::lround(colour.red * 255), 0x1e);
    EXPECT_EQ(std::lround(colour.green * 255), 0x1f);
    EXPECT_EQ(std::lround(colour.blue * 255), 0x22);
    EXPECT_EQ(colour.alpha, 1.0);
  }
  gdk_rgba_free(behind);
}

TEST_F(WindowTest, EchoRoundTripsAwkwardTextAndAMebibyte) {
  // The text gathers what breaks when pasted into script or JSON: both kinds of quote, a closing
  // script tag, a backslash, the line separator U+2028 and a control character. It is a raw string
  // in C++, so the escapes are read by JavaScript. The big text is 1 << 20, or 1,048,576,
  // characters. Comparing inside the page keeps js() itself from hiding or causing a difference.
  const std::string got = js(R"(
    const text = '日本語の「引用」 "quotes" \'single\' </script><script>bad()</script> \\ \u2028 \u0001';
    const big = 'x'.repeat(1 << 20);
    const reply = await window.tarn.invoke('echo', { text, big, n: 1.5, list: [null, true] });
    return [reply.text === text, reply.big === big, reply.n, reply.list];)");
  EXPECT_EQ(got, "[true,true,1.5,[null,true]]");
}

// Each reply's text becomes an atom string of the JavaScript VM its value was made in. Made in
// a VM of the program's own beside WebKit's, that VM's string table soon held freed strings and
// a reply crashed the process: a long conversation's load and the small calls around it.
TEST_F(WindowTest, RepliesLargeAndSmallKeepArrivingRoundAfterRound) {
  // The long text is built once and kept on the page, so each round sends the same value and can
  // compare the reply with it.
  js("window.big = '検索の精度を上げたい。The build finished and every test passed. "
     "'.repeat(16000);"
     "return null");
  // Each round sends one large call and then 200 small ones at the same time, 201 replies in all,
  // or 8,040 over the 40 rounds.
  for (int round = 0; round < 40; ++round) {
    const std::string got = js(R"(
      const reply = await window.tarn.invoke('echo', { big: window.big });
      const small = await Promise.all(
          Array.from({ length: 200 }, (_, i) => window.tarn.invoke('echo', { i })));
      return [reply.big === window.big, small.every((r, i) => r.i === i)];)");
    // Stops at the first bad round, whose number then appears in the failure.
    ASSERT_EQ(got, "[true,true]") << "round " << round;
  }
}

TEST_F(WindowTest, AnUnknownCommandRejectsWithTheNotFoundText) {
  // The rejection is a plain string here, not an object with a code, as handle() returned false
  // and there was no command to give one.
  EXPECT_EQ(js("try { await window.tarn.invoke('nope', {}); return 'resolved'; } "
               "catch (e) { return e; }"),
            "\"Command nope not found\"");
}

TEST_F(WindowTest, ACommandsRejectionCarriesItsCode) {
  // A command that rejects by itself gives the page an object: the message under error and the
  // code in its written form, so the page can branch on the code without reading the text.
  EXPECT_EQ(js("try { await window.tarn.invoke('refuse', {}); return 'resolved'; } "
               "catch (e) { return e; }"),
            R"({"error":"no title","code":"refused"})");
}

TEST_F(WindowTest, AReplyGivenOnAWorkerThreadArrives) {
  EXPECT_EQ(js("return await window.tarn.invoke('echo_later', { v: 'あ' })"), R"({"v":"あ"})");
  // Without this check the test would also pass if the reply had been given on the thread that
  // runs the window.
  EXPECT_NE(reply_thread.load(), std::this_thread::get_id());
}

TEST_F(WindowTest, AnEventFromAnotherThreadReachesItsListenerUntilUnlisten) {
  // Both listeners answer through record. The second serves as a marker: once its event has
  // arrived, the events sent before it have been dealt with.
  EXPECT_EQ(js(R"(
    window.unlisten = await window.tarn.listen('test:event',
        (payload) => window.tarn.invoke('record', { payload }));
    window.sentinel = await window.tarn.listen('test:done',
        (payload) => window.tarn.invoke('record', { done: payload }));
    return true;)"),
            "true");
  const nlohmann::json payload = {{"text", "日本語 </script> \"q\" \\"}, {"n", 7}};
  // The thread is joined while the main loop stands still, so emit must return without waiting for
  // the page. Delivery happens in the run_until that follows.
  std::thread([&] { app->emit("test:event", payload); }).join();
  ASSERT_TRUE(run_until([&] { return recorded_count() == 1; }));
  // The keys come out sorted, n before text, because the JSON object keeps them in that order
  // whatever order they were given in.
  EXPECT_EQ(recorded[0], R"({"payload":{"n":7,"text":"日本語 </script> \"q\" \\"}})");

  js("window.unlisten(); return true;");
  // A missing event cannot be waited for, so the marker follows it from the same thread. If the
  // dropped listener still ran, its record would come before the marker's and the second entry
  // would differ.
  std::thread([&] {
    app->emit("test:event", payload);
    app->emit("test:done", nlohmann::json(1));
  }).join();
  ASSERT_TRUE(run_until([&] { return recorded_count() == 2; }));
  EXPECT_EQ(recorded[1], R"({"done":1})");
}

// The page counts the script calls that brought events: the microtasks queued by a handler run
// once the call that ran it has returned.
constexpr const char* kCountCalls = R"(
    window.got = [];
    window.calls = 0;
    let counted = false;
    window.countCall = () => {
      if (counted) return;
      counted = true;
      window.calls += 1;
      queueMicrotask(() => { counted = false; });
    };)";

// While an answer streams, thousands of deltas come from the session's thread: one script call
// each queued them ahead of the page's rendering.
TEST_F(WindowTest, ABurstOfEventsFromAnotherThreadArrivesOnceEachInOrderInFewCalls) {
  ASSERT_EQ(js(std::string(kCountCalls) + R"(
    await window.tarn.listen('test:event', (p) => { window.countCall(); window.got.push(p.i); });
    await window.tarn.listen('test:done', () => window.tarn.invoke('record', {}));
    return true;)"),
            "true");
  constexpr int kEvents = 5000;
  // One thread sends everything, so the order is fixed. The indexes 500, 1500, 2500, 3500 and 4500
  // each get an extra broken event in front, five in all. It goes through the hub as ready-made
  // text, and the byte 0xff occurs nowhere in valid UTF-8.
  std::thread([&] {
    for (int i = 0; i < kEvents; ++i) {
      // Every thousandth is not UTF-8: it alone is dropped.
      if (i % 1000 == 500) hub->broadcast("test:event", "{\"i\":\"\xff\"}");
      app->emit("test:event", nlohmann::json{{"i", i}});
    }
    app->emit("test:done", nlohmann::json(nullptr));
  }).join();
  ASSERT_TRUE(run_until([&] { return recorded_count() == 1; }));
  // Each value must equal its position, which rules out loss, repeats and a changed order at once.
  // The broken events were extras, so dropping them leaves no gap.
  EXPECT_EQ(js("return [window.got.length, window.got.every((v, i) => v === i)]"),
            "[" + std::to_string(kEvents) + ",true]");
  // Fewer than 500 script calls for 5,000 events: loose enough for a slow machine, yet far from
  // one call per event.
  EXPECT_LT(std::stoi(js("return window.calls")), kEvents / 10);
  EXPECT_EQ(warns->count("event dropped: not UTF-8"), 5u);
}

// A fast answer's deltas ran thousands to a call: a run of one conversation's reaches the page as
// fewer deltas, the same text in the same place among the other events.
TEST_F(WindowTest, RunsOfOneConversationsDeltasArriveAsFewerWithTheSameTextInOrder) {
  // put joins neighbouring deltas of the same conversation, so the outcome is the same however the
  // bridge cut the runs. Plain events are kept apart, which shows their place among the text. The
  // separate token counter tells how many deltas really arrived.
  ASSERT_EQ(js(R"(
    window.got = [];
    const put = (kind, text) => {
      const last = window.got[window.got.length - 1];
      if (last && last[0] === kind && kind !== 'event') last[1] += text;
      else window.got.push([kind, text]);
    };
    window.tokens = 0;
    await window.tarn.listen('chat:token', (p) => { window.tokens += 1; put(p.conv_id, p.delta); });
    await window.tarn.listen('test:event', (p) => put('event', String(p.i)));
    await window.tarn.listen('test:done', () => window.tarn.invoke('record', {}));
    return true;)"),
            "true");
  constexpr int kDeltas = 3000;
  std::thread([&] {
    // Indexes 999, 1999 and 2999 belong to conversation b, the rest to a, and one plain event
    // follows delta 1500. These are the places where a run must end.
    for (int i = 0; i < kDeltas; ++i) {
      const bool other = i % 1000 == 999;
      app->emit("chat:token", nlohmann::json{{"conv_id", other ? "b" : "a"},
                                             {"delta", "語" + std::to_string(i) + "\n"}});
      if (i == 1500) app->emit("test:event", nlohmann::json{{"i", i}});
    }
    app->emit("test:done", nlohmann::json(nullptr));
  }).join();
  ASSERT_TRUE(run_until([&] { return recorded_count() == 1; }));
  // Applies the page's joining rule to the deltas as sent. The result has eight entries: a to 998,
  // b, a to 1500, the event, a to 1998, b, a to 2998, b.
  nlohmann::json want = nlohmann::json::array();
  for (int i = 0; i < kDeltas; ++i) {
    const std::string conv = i % 1000 == 999 ? "b" : "a";
    const std::string delta = "語" + std::to_string(i) + "\n";
    if (!want.empty() && want.back()[0] == conv) {
      want.back()[1] = want.back()[1].get<std::string>() + delta;
    } else {
      want.push_back({conv, delta});
    }
    if (i == 1500) want.push_back({"event", "1500"});
  }
  EXPECT_EQ(nlohmann::json::parse(js("return window.got")), want);
  // Fewer than 300 of the 3,000 deltas may reach the listener; without this the test would pass
  // with no joining at all.
  EXPECT_LT(std::stoi(js("return window.tokens")), kDeltas / 10);
}

// Events that ran far ahead of the page go in calls of a bounded size, so the page can draw
// between them; none is lost or reordered, and a reply posted after them follows them all.
TEST_F(WindowTest, EventsFarAheadOfThePageGoInBoundedCallsAndAReplyFollowsThem) {
  // callBytes has one entry per script call. The first handler run in a call opens the entry,
  // later ones add to it, and the queued microtask closes it once the call has returned. An event
  // counts as its name plus its payload text.
  ASSERT_EQ(js(R"(
    window.got = [];
    window.callBytes = [];
    let counted = false;
    await window.tarn.listen('test:event', (p) => {
      if (!counted) {
        counted = true;
        window.callBytes.push(0);
        queueMicrotask(() => { counted = false; });
      }
      window.callBytes[window.callBytes.length - 1] += 'test:event'.length + JSON.stringify(p).length;
      window.got.push(p.i);
    });
    return true;)"),
            "true");
  constexpr int kEvents = 3000;
  std::size_t total = 0;
  // Repeats the page's sum on this side. The first event is 10 bytes of name and 1,016 of JSON,
  // 1,026 together; the payloads are plain ASCII, so the page's character counts equal bytes.
  for (int i = 0; i < kEvents; ++i) {
    total += std::string_view("test:event").size() +
             zor_core::json::write_compact(burst_event(i)).size();
  }
  // No marker event is needed: the awaited reply itself must come after all 3,000. The least
  // number of calls is the total divided by the limit, rounded up: a total of 10 with a limit of 4
  // would give (10 + 3) / 4 = 3.
  EXPECT_EQ(js("await window.tarn.invoke('emit_burst_then_reply', { count: " +
               std::to_string(kEvents) + R"( });
    return [window.got.length, window.got.every((v, i) => v === i),
            Math.max(...window.callBytes) <= )" +
               std::to_string(kEventBatchBytes) + ", window.callBytes.length >= " +
               std::to_string((total + kEventBatchBytes - 1) / kEventBatchBytes) + "];"),
            "[" + std::to_string(kEvents) + ",true,true,true]");
}

// A command's events and its reply: the page that awaited the reply has seen the events.
TEST_F(WindowTest, EventsPostedBeforeAReplyReachThePageBeforeIt) {
  // The count is checked right after each await, with no further waiting, so an event that came
  // after its reply fails in that round. Forty rounds give a race the chance to show.
  EXPECT_EQ(js(std::string(kCountCalls) + R"(
    await window.tarn.listen('test:event', (p) => window.got.push(p.i));
    for (let i = 0; i < 40; ++i) {
      await window.tarn.invoke('emit_then_reply', { i });
      if (window.got.length !== i + 1) return 'round ' + i + ': ' + window.got.length;
    }
    return 'in order';)"),
            "\"in order\"");
}

TEST_F(WindowTest, NavigationOffTheAppIsRefusedBeforeAnyRequest) {
  httplib::Server server;
  std::atomic<int> requests{0};
  // The pattern takes every path, so a frame, a popup or a page load that got through would each
  // be counted.
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("hello", "text/html");
  });
  // Bound before the thread starts, so the port chosen by the system is known when the address is
  // put together.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

  // Each way off the app; the top-level one is refused with a WARN. Only then a clicked link as
  // the sentinel (a click made earlier could replace the pending navigation before the view
  // judges it): when the opener has it, the view has judged everything before it.
  js("const f = document.createElement('iframe'); f.src = '" + url +
     "frame'; document.body.appendChild(f); window.open('" + url +
     "popup');"
     "setTimeout(() => { window.location.href = '" +
     url +
     "top'; }, 0);"
     "return true;");
  ASSERT_TRUE(run_until([&] { return warns->count("navigation refused") >= 1u; }));
  js("const a = document.createElement('a'); a.href = 'https://example.com/sentinel';"
     "document.body.appendChild(a); a.click(); return true;");
  ASSERT_TRUE(run_until([&] { return !opened.empty(); }));
  // The sentinel alone is here, so neither the frame nor the popup was passed to the opener.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/sentinel"}));
  EXPECT_EQ(js("return window.location.href"), "\"tarn://app/index.html\"");
  // Stopping the server lets listen_after_bind return, without which the join would wait forever.
  server.stop();
  serving.join();
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(WindowTest, ClickedWebMailAndPhoneLinksGoToTheOpener) {
  // The file link is clicked like the others but is missing from the expected list: a click alone
  // does not send an address outside.
  js(R"(
    for (const href of ['https://example.com/a', 'mailto:a@example.com', 'file:///etc/passwd']) {
      const a = document.createElement('a');
      a.href = href;
      document.body.appendChild(a);
      a.click();
    }
    return true;)");
  ASSERT_TRUE(run_until([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a", "mailto:a@example.com"}));
  EXPECT_EQ(js("return window.location.href"), "\"tarn://app/index.html\"");
}

TEST_F(WindowTest, AForeignPagePostingToTheBridgeGetsNoAnswer) {
  httplib::Server server;
  server.Get("/page.html", [](const httplib::Request&, httplib::Response& res) {
    // The script calls the message handler directly, as the foreign page has no window.tarn. Its
    // answer changes on success and on rejection alike, so staying at pending proves that neither
    // came.
    res.set_content(
        "<!doctype html><script>window.answer = 'pending';"
        "window.webkit.messageHandlers.tarn.postMessage(JSON.stringify({name: 'echo', args: {}}))"
        ".then((v) => { window.answer = 'answered: ' + v; }, (e) => { window.answer = 'rejected'; "
        "});"
        "</script>",
        "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  // The app's page has already raised the counter, so the wait is for one load more than before.
  const int before = loads;
  window->load_uri_for_testing("http://127.0.0.1:" + std::to_string(port) + "/page.html");
  ASSERT_TRUE(run_until([&] { return loads > before; }));
  // Waiting for the warning shows that the message has been judged; without it the answer could be
  // pending merely because nothing had been looked at yet.
  ASSERT_TRUE(run_until(
      [&] { return warns->count("page message refused: not from the app's page") == 1; }));
  EXPECT_EQ(js("return [typeof window.tarn, window.answer]"), R"(["undefined","pending"])");
  EXPECT_EQ(handled.load(), 0);
  server.stop();
  serving.join();
}

TEST(WindowProcessControl, ExitEndsTheProcessWithItsCodeFromTheMainLoop) {
  // The exit is asked for on another thread and joined, then the loop runs without end: the child
  // can leave it only when the process ends. Status 7 shows the code was passed on.
  EXPECT_EXIT(
      {
        std::thread([] { window_process_control().exit(7); }).join();
        while (true) g_main_context_iteration(nullptr, TRUE);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace window_test
}  // namespace tarn_agent::platform

// The tests bring their own main because GTK must be ready before a window is made.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  // In this style the child of a death test starts the program afresh and runs just that test,
  // instead of going on from a fork that has lost the parent's other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
