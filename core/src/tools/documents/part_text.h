// The XML side of the document readers: names compared by their local part, attributes read
// from a tag's markup, and the text walk of DOCX and PPTX parts with its line normalisation.
// Pure functions; failures are Japanese texts for the model.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zor_core::tools {

inline constexpr std::string_view kOfficeXmlUnreadable = "XML を解釈できません: {}";

// The characters kept from one walked part. An entry may expand to 256 MiB of XML; its text is
// cut here while it is walked, so a crafted part costs its own bytes and no more. Far above any
// real document's part, so paging through one with read_file's offset still reaches its end.
inline constexpr size_t kMaxPartTextChars = 8'000'000;

// The part after the last ':' of an element or attribute name.
std::string_view local_name(std::string_view name);
// The value of the first well-formed attribute with this local name in a tag's markup; raw
// (references kept), invalid UTF-8 replaced.
std::optional<std::string> attribute_by_local_name(std::string_view tag, std::string_view local);

// The text inside `text_element` elements, with a line break at the end of each break element
// and at each empty break element, then normalize_text_lines; names compare by local name. The
// result is that text cut after `max_chars` characters; the whole part is still read, so an XML
// error past the cut is reported. A stop ends the walk with kDocumentStopped.
Result<std::string, std::string> collect_part_text(std::string_view xml,
                                                   std::string_view text_element,
                                                   const std::vector<std::string_view>& breaks,
                                                   size_t max_chars = kMaxPartTextChars,
                                                   std::stop_token stop = {});
// Lines trimmed of White_Space, leading and trailing empty lines dropped, runs of empty lines
// made one.
std::string normalize_text_lines(std::string_view text);

}  // namespace zor_core::tools
