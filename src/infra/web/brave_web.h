// The `web` member of the web-search API's reply: null, or the hits under `results`.
//
// read_brave_web reads that member's value at the reader's position (white space first):
//   - null: none (the search has no web results);
//   - an object: its `results` array of hits, every other member skipped; no `results` gives an
//     empty list;
//   - an array: its only element as `results`; the empty array gives an empty list.
// A second `results`, an array of more than one element, a value of the wrong type or malformed
// JSON fail with the strict reader's text and position. A hit's `title`, `url` and
// `description` are strings, an absent one the empty text; other members are ignored.
// Pure, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json/record.h"
#include "util/json/text_reader.h"

namespace tarn_agent::infra::web {

struct BraveResult {
  std::string title;
  std::string url;
  std::string description;
  bool operator==(const BraveResult&) const = default;
};

struct BraveWeb {
  std::vector<BraveResult> results;
  bool operator==(const BraveWeb&) const = default;
};

const zor_core::json::Record<BraveResult>& json_record(const BraveResult*);
const zor_core::json::Record<BraveWeb>& json_record(const BraveWeb*);

zor_core::json::JsonResult<std::optional<BraveWeb>> read_brave_web(zor_core::json::TextReader& in);

}  // namespace tarn_agent::infra::web
