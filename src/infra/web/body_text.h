// What a fetched page's Content-Type allows and how its body becomes text. The declared charset
// is looked up among all the labels of the WHATWG Encoding Standard and decoded with iconv; the
// first charset parameter decides alone (an empty or unknown label: UTF-8); a byte-order mark
// overrides it. Malformed sequences become U+FFFD; the "replacement" labels (ISO-2022-KR,
// HZ-GB-2312, ...) turn a whole non-empty body into one U+FFFD. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarn_agent::infra::web {

// Empty, "text/...", or containing "html", "xml" or "json" (ASCII case ignored).
bool readable_content_type(std::string_view content_type);
// The body decoded to UTF-8.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace tarn_agent::infra::web
