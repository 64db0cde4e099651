// Reply bodies as text for the chat client's errors: the body decoded by its charset, and a
// short printable quote of what a body begins with, so that an error says what answered
// (a proxy's page, a captive portal, a compressed body) without carrying its control
// characters into the window or the log. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "llm/limits.h"
#include "llm/types.h"

namespace zor_core::llm {

// The media type of a Content-Type value, lower case, without its parameters.
std::string media_type(std::string_view content_type);
bool is_json_media(std::string_view media);

// A body as text: a byte-order mark decides and is dropped, else the charset of the
// Content-Type; UTF-8 when absent or unknown. Undecodable bytes become U+FFFD.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

// The start of a body (its first bytes, which may end inside a character) as a quote: at most
// kQuotedChars printable characters, each run of white space one space, control and format
// characters and U+FFFD left out, "…" when there was more. A body whose first bytes are a
// compressed format's magic (gzip, zstd) is named as such instead, as is an empty body and
// one that holds nothing printable.
std::string quote_body_head(std::string_view bytes, std::string_view content_type);

// Decode "the reply is not an event stream ({media}): {what}", the media type of the
// Content-Type or "no Content-Type" in the brackets.
LlmError not_an_event_stream(std::string_view content_type, std::string_view what);

}  // namespace zor_core::llm
