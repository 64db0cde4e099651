/*
 * Fetches a page as a loop of single GETs, one for each redirect hop, and turns the last reply
 * into decoded text. Each pass checks the hop's URL, gives the request what is left of the shared
 * deadline and judges the reply by its head: follow, fail or keep. A page that passes is stored in
 * the cache before it is returned, while each failure returns early and leaves the cache as it
 * was.
 */
#include "infra/web/web_fetch.h"

#include <fmt/format.h>

#include "infra/web/body_text.h"
#include "infra/web/http_status.h"
#include "tools/fetch_address.h"
#include "util/url.h"

namespace tarn_agent::infra::web {
namespace {

namespace tools = zor_core::tools;
using zor_core::agent::ErrorText;
using zor_core::agent::FetchedPage;

ErrorText failure(std::string text) { return ErrorText{std::move(text)}; }

// Keeps only the error of the tool's check, since a UrlRule has no value to give on success.
zor_core::Result<void, std::string> default_url_rule(std::string_view url) {
  auto checked = tools::check_fetch_url(url);
  if (!checked) return checked.error();
  return {};
}

// Tab and space to tilde only; anything else makes the value unusable.
bool is_visible_ascii(std::string_view value) {
  for (const char ch : value) {
    // A byte of 0x80 or more fails either way: as a signed char it is below the space, as an
    // unsigned one above the tilde.
    if (ch != '\t' && (ch < ' ' || ch > '~')) return false;
  }
  return true;
}

// Other 3xx codes, such as 304, are not followed and end as a status failure.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

zor_core::Result<FetchedPage, ErrorText> fetch_web_page(WebPageCache& cache, std::string_view url,
                                                        bool refresh, std::stop_token stop,
                                                        const FetchOptions& options) {
  if (!refresh) {
    // A refresh skips only this lookup; its result still replaces the cached entry below.
    if (auto hit = cache.get(url)) return *std::move(hit);
  }
  const UrlRule check_url = options.check_url ? options.check_url : default_url_rule;
  const AddressRule allow_address =
      options.allow_address ? options.allow_address : AddressRule(is_public_address);
  // Fixed once, before the loop, so redirects share it: if the first hop takes 15 of 20 seconds,
  // the next gets at most 5.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;

  std::string hop_url(url);
  for (int redirects = 0;; ++redirects) {
    if (auto allowed = check_url(hop_url); !allowed) return failure(allowed.error());
    // The cast drops fractions, so less than a millisecond left becomes 0 and is refused here.
    // libcurl reads a zero time limit as no limit at all, so 0 must not go into a request.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
      return failure(fmt::format(fmt::runtime(kFetchFailed), "the time limit ran out"));
    }

    GetRequest request;
    request.url = hop_url;
    request.timeout = remaining;
    request.resolve = options.resolve;
    request.allow_address = allow_address;
    request.decode_content = true;
    // Only a readable 2xx page is worth its body; everything else is decided from the head.
    request.on_head = [](const ResponseHead& head) {
      // Ending here still counts as success, so the code after the transfer sees the status and
      // headers and can follow a redirect.
      if (head.status < 200 || head.status > 299) return Flow::kEnd;
      const std::string type = head.header("content-type").value_or("");
      return readable_content_type(is_visible_ascii(type) ? type : "") ? Flow::kContinue
                                                                       : Flow::kEnd;
    };
    // A longer page is kept cut at the limit.
    request.body_limit = kFetchBodyLimit;
    auto got = http_get(request, stop);
    if (!got) {
      const GetFailure& error = got.error();
      switch (error.kind) {
        case GetFailure::Kind::kSetup:
          return failure(fmt::format(fmt::runtime(kFetchClientFailed), error.text));
        case GetFailure::Kind::kAddressRefused: {
          // Named by host, as the URL check names a refused address.
          const auto parsed = zor_core::url::parse_url(hop_url);
          return failure(fmt::format(fmt::runtime(tools::kUrlLocalRefused),
                                     parsed ? parsed->host_text() : hop_url));
        }
        case GetFailure::Kind::kStopped:
        case GetFailure::Kind::kTransfer:
          // Once the head had arrived, the text says the fetch was cut off rather than failed.
          return failure(
              fmt::format(fmt::runtime(error.head_done ? kFetchCutOff : kFetchFailed), error.text));
      }
    }

    const ResponseHead* head = &got->head;
    const std::optional<std::string> location = head->header("location");
    if (is_redirect(head->status) && location) {
      // The counter holds the redirects already followed: the first request runs with 0, and the
      // eleventh, with 10, may still return a page but not redirect again.
      if (redirects == kFetchRedirectLimit) {
        return failure(fmt::format(fmt::runtime(kFetchFailed),
                                   fmt::format("more than {} redirects", kFetchRedirectLimit)));
      }
      auto base = zor_core::url::parse_url(hop_url);
      if (!base) {
        return failure(
            fmt::format(fmt::runtime(kFetchFailed), zor_core::url::url_error_text(base.error())));
      }
      auto next = zor_core::url::parse_url(*location, &*base);
      if (!next) {
        return failure(
            fmt::format(fmt::runtime(kFetchFailed), zor_core::url::url_error_text(next.error())));
      }
      hop_url = next->serialize();
      continue;
    }
    if (head->status < 200 || head->status > 299) {
      return failure(
          fmt::format(fmt::runtime(kFetchStatusFailed), status_with_reason(head->status), url));
    }
    std::string content_type = head->header("content-type").value_or("");
    if (!is_visible_ascii(content_type)) content_type.clear();
    // Same test as in the head callback, repeated because a transfer ended there also arrives here
    // as a success, with no body read.
    if (!readable_content_type(content_type)) {
      return failure(fmt::format(fmt::runtime(kFetchUnreadableType), content_type));
    }
    FetchedPage page{hop_url, content_type, decode_body_text(got->body, content_type), false};
    // The key is the URL asked for, while the page carries the final hop's URL, so a later hit
    // skips the redirects too.
    cache.put(url, page);
    return page;
  }
}

}  // namespace tarn_agent::infra::web
