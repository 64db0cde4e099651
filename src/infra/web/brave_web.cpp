/*
 * Maps the search reply's JSON to structs through one field table for each type, with a reader
 * that handles null before the object is read.
 */
#include "infra/web/brave_web.h"

namespace tarn_agent::infra::web {
namespace json = zor_core::json;

const json::Record<BraveResult>& json_record(const BraveResult*) {
  // Built on the first call and then shared; C++ makes that initialization thread-safe.
  static const json::Record<BraveResult> record{
      "BraveResult",
      "",
      {json::defaulted("title", &BraveResult::title), json::defaulted("url", &BraveResult::url),
       json::defaulted("description", &BraveResult::description)}};
  return record;
}

const json::Record<BraveWeb>& json_record(const BraveWeb*) {
  static const json::Record<BraveWeb> record{
      "BraveWeb", "", {json::defaulted("results", &BraveWeb::results)}};
  return record;
}

json::JsonResult<std::optional<BraveWeb>> read_brave_web(json::TextReader& in) {
  const auto next = in.peek_token();
  if (next == 'n') {
    TRY_VOID(in.read_null());
    return std::optional<BraveWeb>();
  }
  BraveWeb web;
  // The null pointer only selects the overload by its type; json_record does not use it.
  TRY_VOID(json_record(static_cast<const BraveWeb*>(nullptr)).read(in, web));
  return std::optional<BraveWeb>(std::move(web));
}

}  // namespace tarn_agent::infra::web
