// Any bytes through the URL parser, alone and against a base, and through the fetch check. A
// serialised URL must parse back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/fetch_address.h"
#include "util/url.h"

namespace tools = zor_core::tools;
namespace url = zor_core::url;

namespace {

void check_round_trip(const url::UrlResult& url) {
  if (!url) return;
  const std::string once = url->serialize();
  auto again = url::parse_url(once);
  if (!again || again->serialize() != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const url::Url base = *url::parse_url("https://user:pw@example.com:8443/a/b?q#f");
  static const url::Url file_base = *url::parse_url("file:///C:/dir/file");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_round_trip(url::parse_url(input));
  check_round_trip(url::parse_url(input, &base));
  check_round_trip(url::parse_url(input, &file_base));
  (void)tools::check_fetch_url(input);
  return 0;
}
