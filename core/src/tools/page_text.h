// A fetched HTML page as the web tools show it: reduced to plain text, links or an outline of
// headings, and the window of lines shown per call. Pure functions; none touches the network, a
// file or shared state; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/args/app_args.h"
#include "util/url.h"

namespace zor_core::tools {

// The fetched page reduced as the mode asks: text, links (resolved against base), outline, or
// raw (unchanged). The page is parsed once. Control characters and noncharacters of the page
// (the C1 controls among them) are kept in every mode, as the HTML parsing algorithm keeps them.
std::string fetch_url_to_text(std::string_view page, args::FetchMode mode, const url::Url& base);

// The page as plain text: chrome, scripts, forms and embedded objects dropped, block elements on
// their own lines, white space collapsed, runs of empty lines kept to one.
std::string page_text(std::string_view html);
// "- {text} — {url}" (or "- {url}") per a[href], resolved against base, first occurrence of
// each address only.
std::string page_links(std::string_view html, const url::Url& base);
// One line per non-empty heading: indentation and "#" marks by level, then the text.
std::string page_outline(std::string_view html);

inline constexpr size_t kPageWindowLines = 400;
// A window of at most 400 lines from offset (1-based), with a footer naming the next offset
// whenever the window is not the whole text.
std::string page_fetched_lines(std::string_view text, std::optional<uint64_t> offset,
                               std::optional<uint64_t> limit);

}  // namespace zor_core::tools
