/*
 * Narrows a document to the sections asked for by label or numbered range. Each request becomes a
 * selector through parse_section_selector, and selector_matches tests the selectors against the
 * section labels. select_sections keeps the matching sections and reports the requests that found
 * nothing, or returns an error listing the available labels when no section is left.
 */
#include "tools/documents/select.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <vector>

#include "util/text.h"

namespace zor_core::tools {
namespace {

constexpr const char* kMissingNote = "指定した区切りのうち見つからなかったもの: {}";
constexpr const char* kNoMatch = "指定した区切り（{}）は見つかりませんでした。この文書の区切り: {}";
constexpr const char* kNoSections = "（区切りなし）";
constexpr const char* kMoreLabels = " ほか{}件";
constexpr size_t kListedLabels = 20;

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

// Long lists are shortened: 23 sections give the first 20 labels and a tail that counts the other
// 3.
std::string label_list(const ExtractedDocument& document) {
  if (document.sections.empty()) return kNoSections;
  std::vector<std::string_view> shown;
  for (size_t i = 0; i < document.sections.size() && i < kListedLabels; ++i)
    shown.push_back(document.sections[i].label);
  std::string list = fmt::format("{}", fmt::join(shown, ", "));
  if (document.sections.size() > kListedLabels)
    list += fmt::format(fmt::runtime(kMoreLabels), document.sections.size() - kListedLabels);
  return list;
}

}  // namespace

// The returned prefix is a view into `text`, so it must not outlive it.
std::optional<std::pair<std::string_view, uint64_t>> split_trailing_number(std::string_view text) {
  size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  if (start == text.size()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::pair{text.substr(0, start), value};
}

SectionSelector parse_section_selector(std::string_view requested,
                                       std::span<const std::string> labels) {
  const std::string_view trimmed = text::trim(requested);
  SectionSelector name{std::string(trimmed), {}, 0, 0};
  // Whole labels are tried before ranges, so a sheet really called "Q1-3" is found by its name and
  // not read as Q1 to Q3.
  for (const auto& label : labels)
    if (equal_ascii_nocase(label, trimmed)) return name;
  // The last dash splits the range: "a-1-3" becomes prefix "a-" from 1 to 3.
  const size_t dash = trimmed.rfind('-');
  if (dash == std::string_view::npos) return name;
  const auto left = split_trailing_number(text::trim(trimmed.substr(0, dash)));
  const auto right = split_trailing_number(text::trim(trimmed.substr(dash + 1)));
  if (!left || !right) return name;
  // The right side may repeat the prefix or leave it out, so "p.12-15" and "p.12-p.15" mean the
  // same. Anything else, a reversed range included, falls back to a name that equals no label and
  // is later reported as not found.
  if (!right->first.empty() && !equal_ascii_nocase(right->first, left->first)) return name;
  if (right->second < left->second) return name;
  return SectionSelector{std::nullopt, std::string(left->first), left->second, right->second};
}

bool selector_matches(const SectionSelector& selector, std::string_view label) {
  if (selector.name) return equal_ascii_nocase(*selector.name, label);
  const auto split = split_trailing_number(label);
  return split && equal_ascii_nocase(split->first, selector.prefix) &&
         selector.from <= split->second && split->second <= selector.to;
}

Result<ExtractedDocument, std::string> select_sections(const ExtractedDocument& document,
                                                       std::span<const std::string> requested) {
  if (requested.empty()) return document;
  std::vector<std::string> labels;
  for (const auto& section : document.sections) labels.push_back(section.label);
  std::vector<SectionSelector> selectors;
  for (const auto& text : requested) selectors.push_back(parse_section_selector(text, labels));

  ExtractedDocument result;
  // Walking the sections on the outside keeps document order, and the break stops overlapping
  // requests such as "p.1-3" and "p.2" from adding a section twice.
  for (const auto& section : document.sections) {
    for (const auto& selector : selectors) {
      if (!selector_matches(selector, section.label)) continue;
      result.sections.push_back(section);
      break;
    }
  }
  std::vector<std::string_view> missing;
  std::vector<std::string_view> trimmed;
  for (size_t i = 0; i < selectors.size(); ++i) {
    trimmed.push_back(text::trim(requested[i]));
    bool found = false;
    // Each selector is tested against all labels again, because the break above may have skipped
    // it for a section that an earlier request had already taken.
    for (const auto& label : labels) found = found || selector_matches(selectors[i], label);
    if (!found) missing.push_back(trimmed.back());
  }
  if (result.sections.empty())
    return fmt::format(fmt::runtime(kNoMatch), fmt::join(trimmed, ", "), label_list(document));
  result.notes = document.notes;
  if (!missing.empty())
    result.notes.push_back(fmt::format(fmt::runtime(kMissingNote), fmt::join(missing, ", ")));
  return result;
}

}  // namespace zor_core::tools
