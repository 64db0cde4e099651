/*
 * Runs one search query against the service and turns the JSON reply into hits, or a failure into
 * a text. run_web_search reads the key, builds the URL with form_encode and hands the request to
 * http_get. The result is then judged in a fixed order: transfer error, status, body length, and
 * last the JSON, through read_brave_response. Nothing is kept between calls.
 */
#include "infra/web/web_search.h"

#include <fmt/format.h>

#include "infra/secrets/secrets.h"
#include "infra/web/brave_web.h"
#include "infra/web/http_get.h"
#include "infra/web/http_status.h"
#include "llm/http_client.h"
#include "util/json/text_reader.h"
#include "util/text.h"

namespace tarn_agent::infra::web {
namespace {

namespace json = zor_core::json;
using zor_core::agent::ErrorText;
using zor_core::tools::WebSearchHit;

// The reply object: `web` read by its own reader, every other member skipped.
json::JsonResult<std::optional<infra::web::BraveWeb>> read_brave_response(std::string_view body) {
  json::TextReader in(body);
  const auto next = in.peek_token();
  if (next != '{') return in.invalid_type_here("struct BraveResponse");
  // Once this has succeeded, each way out of the function calls leave exactly once, the error
  // returns in the loop included. A new early return must do the same.
  TRY_VOID(in.enter());
  std::optional<infra::web::BraveWeb> web;
  bool seen_web = false;
  bool first = true;
  std::string scratch;
  std::string_view key;
  for (;;) {
    auto more = in.next_key(first, scratch, key);
    if (!more) {
      in.leave();
      return more.error();
    }
    if (!*more) break;
    const bool is_web = key == "web";
    if (auto colon = in.colon(); !colon) {
      in.leave();
      return colon.error();
    }
    if (is_web) {
      // The flag, not the optional, records that the key was seen, so a second `web` is an error
      // whatever the first one held.
      if (seen_web) {
        in.leave();
        return in.error("duplicate field `web`");
      }
      seen_web = true;
      auto value = infra::web::read_brave_web(in);
      if (!value) {
        in.leave();
        return value.error();
      }
      web = std::move(*value);
    } else if (auto skipped = in.skip_value(); !skipped) {
      in.leave();
      return skipped.error();
    }
  }
  auto closed = in.end_object();
  // Called before the result is tested, so that success and failure both pass through it.
  in.leave();
  if (!closed) return closed.error();
  TRY_VOID(in.finish());
  return web;
}

ErrorText failure(std::string text) { return ErrorText{std::move(text)}; }

}  // namespace

// The placeholders are numbered because the key name appears twice in the text; a new argument
// must keep 0 and 1 in place.
std::string missing_search_key_message() {
  return fmt::format(
      "Web 検索の API キー（{0}）が未設定です。次の手順をユーザーに案内してください。\n"
      "1. {1} で Brave Search API の無料プランに登録し、API キーを取得する\n"
      "2. アプリの「設定 → シークレット」を開き、キー名 {0} で取得した値を登録する\n"
      "登録後は同じ操作をやり直せば検索できます（アプリの再起動は不要）。\n"
      "**キーの値をチャットに貼らないよう伝えてください**（会話ログに残ります）。",
      kSearchKeyName, kBraveKeyPage);
}

// Only 401 and 403 point the user to the key. A 404, for example, reaches the last line and is
// shown as "404 Not Found".
std::string web_search_failure_message(long status) {
  if (status == 401 || status == 403) {
    return fmt::format(fmt::runtime(kSearchKeyRefused), kSearchKeyName, status_with_reason(status));
  }
  if (status == 429) return std::string(kSearchRateLimited);
  return fmt::format(fmt::runtime(kSearchFailedStatus), status_with_reason(status));
}

// Works byte by byte, so a UTF-8 character becomes several escapes: "é" is C3 A9 and gives
// "%C3%A9".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The worst case is three characters for each byte, so the string never has to grow in the loop.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xE3 would be negative, and the shift below would index
    // before the start of kHex. As unsigned, 0xE3 gives 14 and 3, written "%E3".
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      out.push_back(ch);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

zor_core::Result<std::vector<WebSearchHit>, ErrorText> run_web_search(
    secrets::CredentialStore& store, std::optional<std::string_view> project_id,
    std::string_view query, uint64_t count, std::stop_token stop, const SearchOptions& options) {
  const std::optional<std::string> key = secrets::read_secret(store, project_id, kSearchKeyName);
  // Checked before any request is built, so a search without a key causes no network traffic.
  if (!key) return failure(missing_search_key_message());
  // A key with a line break would add headers of its own to the request.
  if (!zor_core::llm::http::is_valid_header_value(*key)) {
    return failure(fmt::format(fmt::runtime(kSearchRequestFailed),
                               "the stored API key contains a control character"));
  }

  GetRequest request;
  // Only the query needs encoding: left raw, an "&" in it would start a new parameter. With the
  // default base, "a b" and a count of 5 end the URL in "?q=a+b&count=5".
  request.url =
      fmt::format("{}{}?q={}&count={}", options.base_url, kSearchPath, form_encode(query), count);
  request.headers = {"Accept: application/json", "X-Subscription-Token: " + *key};
  request.timeout = options.timeout;
  request.body_limit = kSearchBodyLimit;
  // A failed status is told by its code: its body is never read.
  request.on_head = [](const ResponseHead& head) {
    return head.status < 200 || head.status > 299 ? Flow::kEnd : Flow::kContinue;
  };
  auto got = http_get(request, stop);
  if (!got) {
    const GetFailure& error = got.error();
    if (error.kind == GetFailure::Kind::kSetup) {
      return failure(fmt::format(fmt::runtime(kSearchClientFailed), error.text));
    }
    // A time-out or a stop is no reply, even when the head had come; only a body that broke
    // while it was read is unreadable.
    const bool reading =
        error.head_done && error.kind == GetFailure::Kind::kTransfer && !error.timed_out;
    // A connection reset halfway through the body gives the unreadable text; a time limit that
    // runs out at the same point gives the request text.
    return failure(
        fmt::format(fmt::runtime(reading ? kSearchUnreadable : kSearchRequestFailed), error.text));
  }
  // Needed although the head callback has tested the status: ending the transfer there is reported
  // as success, with no body to parse.
  if (got->head.status < 200 || got->head.status > 299) {
    return failure(web_search_failure_message(got->head.status));
  }
  // Tested before parsing, since a cut body would otherwise show up as a JSON syntax error that
  // hides the real cause.
  if (!got->whole) {
    return failure(
        fmt::format(fmt::runtime(kSearchUnreadable),
                    fmt::format("the reply body is longer than {} bytes", kSearchBodyLimit)));
  }
  auto web = read_brave_response(got->body);
  if (!web) return failure(fmt::format(fmt::runtime(kSearchUnreadable), web.error().display()));

  std::vector<WebSearchHit> hits;
  // A reply without a `web` part is no failure: it gives an empty list.
  if (*web) {
    for (auto& result : (*web)->results) {
      // A hit whose URL is blank is dropped, so the list may be shorter than the reply's. The
      // trimming serves the test only; the URL is passed on as it came.
      if (zor_core::text::trim(result.url).empty()) continue;
      hits.push_back(WebSearchHit{std::move(result.title), std::move(result.url),
                                  std::move(result.description)});
    }
  }
  return hits;
}

}  // namespace tarn_agent::infra::web
