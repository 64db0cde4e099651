/*
 * Checks run_web_search from end to end: which stored key it picks, the request it sends, how it
 * reads a reply and which error text a failure gives. A test fills an in-memory credential store,
 * points SearchOptions at a local server, runs the search and compares the hits or the message.
 * FakeSearchApi returns a set status and body and records the last request. LoopbackProvider sends
 * a body piece by piece, for replies that are too long or stall halfway.
 */
#include "infra/web/web_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <limits>
#include <mutex>

#include "infra/secrets/memory_credential_store.h"
#include "loopback_server.h"
#include "support/loopback_provider.h"

namespace tarn_agent::infra::web {
namespace web_search_test {

using secrets::MemoryCredentialStore;

constexpr std::string_view kUnreadablePrefix = "検索結果を解釈できませんでした: ";

// A search API stand-in: answers every search with the status and body set, recording what
// it was sent.
class FakeSearchApi {
 public:
  FakeSearchApi() {
    server_.http().Get(std::string(kSearchPath),
                       [this](const httplib::Request& req, httplib::Response& res) {
                         {
                           std::lock_guard lock(mu_);
                           ++requests_;
                           target_ = req.target;
                           token_ = req.get_header_value("X-Subscription-Token");
                           accept_ = req.get_header_value("Accept");
                         }
                         res.status = status_;
                         res.set_content(body_, "application/json");
                       });
    server_.start();
  }
  // The handler reads body_ on the server's side without taking mu_, so this must not be called
  // while a search is running.
  void reply(int status, std::string body) {
    status_ = status;
    body_ = std::move(body);
  }
  SearchOptions options() const { return SearchOptions{server_.base(), kSearchTimeout}; }
  int requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string target() const {
    std::lock_guard lock(mu_);
    return target_;
  }
  std::string token() const {
    std::lock_guard lock(mu_);
    return token_;
  }
  std::string accept() const {
    std::lock_guard lock(mu_);
    return accept_;
  }

 private:
  tarn_test::LoopbackServer server_;
  std::atomic<int> status_{200};
  // A valid reply without hits, so tests that look only at the request get a successful search
  // without calling reply().
  std::string body_ = R"({"web":{"results":[]}})";  // set before each search only
  // Guards the request fields below, written by the handler and read by the test's thread; mutable
  // so that the const accessors can lock it.
  mutable std::mutex mu_;
  int requests_ = 0;
  std::string target_, token_, accept_;
};

MemoryCredentialStore store_with_global_key() {
  return MemoryCredentialStore(
      std::map<std::string, std::string>{{"global-secret/VQLPV_KZKQ", "global-key"}});
}

TEST(WebSearch, WithoutAKeyNothingIsSentAndTheUserIsTold) {
  FakeSearchApi api;
  // The only stored key belongs to the project "other", so a search for p1 must not borrow it and
  // has to stop before a request goes out.
  MemoryCredentialStore store(
      std::map<std::string, std::string>{{"project-secret/other/VQLPV_KZKQ", "elsewhere"}});
  auto hits = run_web_search(store, "p1", "q", 5, {}, api.options());
  ASSERT_FALSE(hits.has_value());
  EXPECT_EQ(hits.error().text, missing_search_key_message());
  EXPECT_NE(hits.error().text.find("Web 検索の API キー（VQLPV_KZKQ）が未設定です。"),
            std::string::npos);
  EXPECT_EQ(api.requests(), 0);
}

TEST(WebSearch, ProjectKeyWinsAndOtherConversationsUseTheGlobalOne) {
  FakeSearchApi api;
  // p1 has a key of its own, which goes before the global one; p2 and a search without a project
  // have none and fall back to the global key.
  MemoryCredentialStore store({{"global-secret/VQLPV_KZKQ", "global-key"},
                               {"project-secret/p1/VQLPV_KZKQ", "project-key"}});
  ASSERT_TRUE(run_web_search(store, "p1", "q", 5, {}, api.options()).has_value());
  EXPECT_EQ(api.token(), "project-key");
  EXPECT_EQ(api.accept(), "application/json");
  ASSERT_TRUE(run_web_search(store, "p2", "q", 5, {}, api.options()).has_value());
  EXPECT_EQ(api.token(), "global-key");
  ASSERT_TRUE(run_web_search(store, std::nullopt, "q", 5, {}, api.options()).has_value());
  EXPECT_EQ(api.token(), "global-key");
}

TEST(WebSearch, QueryIsFormEncodedAndCountSentAsGiven) {
  FakeSearchApi api;
  auto store = store_with_global_key();
  ASSERT_TRUE(run_web_search(store, std::nullopt, "a b 日本", 7, {}, api.options()).has_value());
  // The recorded target is still encoded, so this compares the encoding itself: a space becomes +
  // and each kanji its three UTF-8 bytes, 日 being %E6%97%A5.
  EXPECT_EQ(api.target(), "/res/v1/web/search?q=a+b+%E6%97%A5%E6%9C%AC&count=7");
}

TEST(WebSearch, FailureStatusesGiveTheirTexts) {
  struct Case {
    int status;
    std::string want;
  };
  const Case cases[] = {
      {401,
       "Web 検索の API キー（VQLPV_KZKQ）が拒否されました（401 Unauthorized）。「設定 → "
       "シークレット」でキーを登録し直すようユーザーに案内してください。"},
      {403,
       "Web 検索の API キー（VQLPV_KZKQ）が拒否されました（403 Forbidden）。「設定 → "
       "シークレット」でキーを登録し直すようユーザーに案内してください。"},
      {429, std::string(kSearchRateLimited)},
      {500, "Web 検索に失敗しました（500 Internal Server Error）"},
      {599, "Web 検索に失敗しました（599 <unknown status code>）"},
  };
  FakeSearchApi api;
  auto store = store_with_global_key();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // With status 200 this same body reads as zero hits, so the error here has to come from the
    // status.
    api.reply(c.status, "{}");
    auto hits = run_web_search(store, std::nullopt, "q", 5, {}, api.options());
    ASSERT_FALSE(hits.has_value());
    EXPECT_EQ(hits.error().text, c.want);
  }
}

TEST(WebSearch, RepliesAreReadStrictly) {
  using Hits = std::vector<zor_core::tools::WebSearchHit>;
  struct Case {
    std::string name;
    std::string body;
    Hits want;
  };
  // Of the four results in the last case two survive: B has a blank url and C has none. A missing
  // description becomes an empty string, and the unknown field extra is ignored.
  const Case cases[] = {
      {"empty object", "{}", {}},
      {"null web", R"({"web":null,"query":{"original":"q"}})", {}},
      {"no results", R"({"web":{}})", {}},
      {"blank and missing urls dropped, missing description empty",
       R"({"web":{"results":[{"title":"A","url":"https://a.example/","description":"d"},
           {"title":"B","url":"   "},{"title":"C"},{"title":"D","url":"https://d.example/",
           "extra":[1,2]}]}})",
       {{"A", "https://a.example/", "d"}, {"D", "https://d.example/", ""}}},
  };
  FakeSearchApi api;
  auto store = store_with_global_key();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.reply(200, c.body);
    auto hits = run_web_search(store, std::nullopt, "q", 5, {}, api.options());
    ASSERT_TRUE(hits.has_value()) << hits.error().text;
    EXPECT_EQ(hits->size(), c.want.size());
    // The size check above does not end the test, so the loop stops at the shorter list instead of
    // reading past its end.
    for (size_t i = 0; i < std::min(hits->size(), c.want.size()); ++i) {
      EXPECT_EQ((*hits)[i].title, c.want[i].title);
      EXPECT_EQ((*hits)[i].url, c.want[i].url);
      EXPECT_EQ((*hits)[i].description, c.want[i].description);
    }
  }
  // A wrong type is refused where an absent value is not: web may be null but not 5, and title may
  // not be null. The last body is complete JSON followed by a stray x, so trailing text makes a
  // reply unreadable too.
  for (const std::string body : {R"({"web":{"results":[{"title":null,"url":"u"}]}})",
                                 R"({"web":5})", "not json", R"({"web":null} x)"}) {
    SCOPED_TRACE(body);
    api.reply(200, body);
    auto hits = run_web_search(store, std::nullopt, "q", 5, {}, api.options());
    ASSERT_FALSE(hits.has_value());
    EXPECT_TRUE(hits.error().text.starts_with(kUnreadablePrefix)) << hits.error().text;
    EXPECT_GT(hits.error().text.size(), kUnreadablePrefix.size());
  }
}

TEST(WebSearch, NoReplyInTimeIsARequestFailureWithoutTheKey) {
  tarn_test::LoopbackServer server;
  std::promise<void> release;
  // The handler is stored in a std::function, which needs a copyable callable, so it captures a
  // shared_future; a plain future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  server.http().Get(std::string(kSearchPath),
                    [released](const httplib::Request&, httplib::Response& res) {
                      released.wait();
                      res.set_content("{}", "application/json");
                    });
  server.start();
  auto store = store_with_global_key();
  auto hits = run_web_search(store, std::nullopt, "q", 5, {},
                             SearchOptions{server.base(), std::chrono::milliseconds(300)});
  // Lets the waiting handler finish before the server is destroyed, since the server's destructor
  // joins its thread.
  release.set_value();
  ASSERT_FALSE(hits.has_value());
  EXPECT_TRUE(hits.error().text.starts_with("検索リクエストに失敗しました: ")) << hits.error().text;
  EXPECT_NE(hits.error().text.find("timed out"), std::string::npos) << hits.error().text;
  EXPECT_EQ(hits.error().text.find("global-key"), std::string::npos);
}

// 64-bit, because 2048 * kMiB is 2147483648, one more than a 32-bit int can hold.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

SearchOptions options_of(const zor_test::LoopbackProvider& api) {
  return SearchOptions{api.base_url(), kSearchTimeout};
}

// A reply far longer than a page of hits, or endless, is refused once it passes the limit: the
// peer sees the client leave after a few megabytes (the limit and the sockets' buffers). A
// failed status is told by its code, its body not read at all.
TEST(WebSearch, ALongOrEndlessReplyIsRefusedAtItsLimit) {
  struct Case {
    const char* name;
    zor_test::Answer answer;
    std::string want;
  };
  // The reply begins as good JSON and goes on with good hits, so the search has to fail on length,
  // and the expected text is the length message, not one from parsing.
  const std::string start = R"({"web":{"results":[)";
  const std::string hit = R"({"title":"t","url":"https://a.test/","description":"d"},)";
  const std::string too_long =
      std::string(kUnreadablePrefix) +
      fmt::format("the reply body is longer than {} bytes", kSearchBodyLimit);
  const Case cases[] = {
      {"2_GiB", zor_test::repeated_answer(200, "application/json", start, hit, 2048 * kMiB),
       too_long},
      {"endless", zor_test::repeated_answer(200, "application/json", start, hit, kEndless),
       too_long},
      {"endless_500", zor_test::repeated_answer(500, "text/plain", "", "E", kEndless),
       "Web 検索に失敗しました（500 Internal Server Error）"},
  };
  zor_test::LoopbackProvider api;
  auto store = store_with_global_key();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.answer(c.answer);
    auto hits = run_web_search(store, std::nullopt, "q", 5, {}, options_of(api));
    ASSERT_FALSE(hits.has_value());
    EXPECT_EQ(hits.error().text, c.want);
    // Waits until the provider has stopped sending, so that the byte count is final; an endless
    // body would go on if the client had not hung up.
    const zor_test::Written written = api.wait_ended();
    EXPECT_TRUE(written.client_left);
    EXPECT_LT(written.bytes, kSearchBodyLimit + 32 * kMiB);
  }
}

// A time-out or a stop while the body comes is no reply, not a reply that did not read.
TEST(WebSearch, ATimeOutOrAStopAfterTheHeadIsARequestFailure) {
  zor_test::LoopbackProvider api;
  // Sends {"web": and then waits at the gate. Had the rest come, the body would be {"web":null},
  // which reads as a search without hits, so an error here is due to the time-out or the stop.
  const auto stalled = [&api] {
    return zor_test::Answer{200, "application/json",
                            [&api](std::uint64_t index) -> std::optional<std::string> {
                              if (index == 0) return std::string("{\"web\":");
                              if (!api.pass_gate()) return std::nullopt;
                              return std::string("null}");
                            }};
  };
  auto store = store_with_global_key();
  api.answer(stalled());
  auto timed_out = run_web_search(store, std::nullopt, "q", 5, {},
                                  SearchOptions{api.base_url(), std::chrono::milliseconds(300)});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().text.starts_with("検索リクエストに失敗しました: "))
      << timed_out.error().text;
  EXPECT_NE(timed_out.error().text.find("timed out"), std::string::npos);

  api.answer(stalled());
  std::stop_source stop;
  // The search blocks, so it runs on another thread while this one requests the stop. It gets
  // kSearchTimeout instead of the 300 ms above, so that the stop is what ends it.
  auto stopped = std::async(std::launch::async, [&] {
    return run_web_search(store, std::nullopt, "q", 5, stop.get_token(), options_of(api));
  });
  // Holds the stop back until the first piece has been written; an earlier stop could end the
  // search before the head of the reply was out.
  api.wait_written(1);
  stop.request_stop();
  auto got = stopped.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "検索リクエストに失敗しました: stopped");
}

TEST(WebSearch, AKeyWithALineBreakIsNotSent) {
  FakeSearchApi api;
  // Put into a header as it is, this key would end its line and start a second header, X-Injected.
  // The search has to fail before a request goes out, and its message must not repeat that part of
  // the key.
  MemoryCredentialStore store(
      std::map<std::string, std::string>{{"global-secret/VQLPV_KZKQ", "k\r\nX-Injected: 1"}});
  auto hits = run_web_search(store, std::nullopt, "q", 5, {}, api.options());
  ASSERT_FALSE(hits.has_value());
  EXPECT_TRUE(hits.error().text.starts_with("検索リクエストに失敗しました: "));
  EXPECT_EQ(hits.error().text.find("Injected"), std::string::npos);
  EXPECT_EQ(api.requests(), 0);
}

}  // namespace web_search_test
}  // namespace tarn_agent::infra::web
