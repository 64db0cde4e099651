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

// Whether a character is kept out of every text made of what a server sent: controls, format
// characters (bidi marks, overrides and isolates, zero-width characters, the byte-order mark),
// line and paragraph separators, and code points unassigned or for private use. Such a
// character would reorder or hide the text around it in the window and the stored row.
bool is_hidden_char(char32_t c);

// The text without its hidden characters but tab and line feed: CR LF, a lone CR, NEL and the
// line and paragraph separators become a line feed. Invalid UTF-8 becomes U+FFFD.
std::string visible_text(std::string_view text);

// The registered codings a Content-Encoding value names, identity left out, lower case and
// joined by ", "; empty when there are none. The chat client asks for no coding, so any it
// gets was not asked for and its body is no text.
std::string unasked_codings(std::string_view content_encoding);

// "a body compressed with {codings}, which was not asked for".
std::string compressed_body_text(std::string_view codings);

// The start of a body (its first bytes, which may end inside a character) as a quote: at most
// kQuotedChars characters, each run of white space one space, hidden characters and U+FFFD
// left out, "…" when there was more. A body sent with a coding (`content_encoding`, the
// Content-Encoding value), or whose first bytes are a compressed format's magic (gzip, zstd),
// is named as such instead, as is an empty body and one that holds nothing printable.
std::string quote_body_head(std::string_view bytes, std::string_view content_type,
                            std::string_view content_encoding);

// Decode "the reply is not an event stream ({media}): {what}", the media type of the
// Content-Type or "no Content-Type" in the brackets.
LlmError not_an_event_stream(std::string_view content_type, std::string_view what);

}  // namespace zor_core::llm
