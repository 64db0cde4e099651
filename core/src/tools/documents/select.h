// Cutting an extracted document down to the sections the model named: a whole label ("p.12",
// "スライド 2", a sheet name) or a range of numbered labels ("p.12-15", "スライド 2-4"). ASCII
// letters match without regard to case. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tools/documents/document.h"
#include "util/result.h"

namespace zor_core::tools {

struct SectionSelector {
  // Name: `name` set, matched against whole labels. Range: `prefix` with from <= to.
  std::optional<std::string> name;
  std::string prefix;
  uint64_t from = 0;
  uint64_t to = 0;
};

// The text before the longest run of trailing ASCII digits and their value; nullopt without
// digits or when the value does not fit 64 bits.
std::optional<std::pair<std::string_view, uint64_t>> split_trailing_number(std::string_view text);

SectionSelector parse_section_selector(std::string_view requested,
                                       std::span<const std::string> labels);

bool selector_matches(const SectionSelector& selector, std::string_view label);

// The named sections in document order, each once, with the document's notes and a note naming
// the requests that matched nothing; or the error text when nothing matched.
Result<ExtractedDocument, std::string> select_sections(const ExtractedDocument& document,
                                                       std::span<const std::string> requested);

}  // namespace zor_core::tools
