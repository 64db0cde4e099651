#include "util/json/form.h"

#include "util/json_write.h"

namespace zor_core::json {

std::string write_in_form(const nlohmann::ordered_json& value, JsonForm form, int depth) {
  if (form == JsonForm::kCompact) return write_compact(value);
  std::string text = write_pretty(value);
  if (depth <= 0) return text;
  // Strings hold no raw line feed (it is escaped), so every LF is a layout break.
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace zor_core::json
