/*
 * Filters a log's tail by keyword and joins the lines that are left; the filter runs before the
 * limit, so the limit counts only lines that passed it.
 */
#include "infra/web/agent_log.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

#include "infra/logging.h"

namespace tarn_agent::infra::web {
namespace {

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::string read_log_for_agent(const std::filesystem::path& file,
                               std::optional<std::string_view> keyword, uint64_t limit) {
  std::vector<std::string> lines = logging::read_log_tail(file);
  if (keyword && !keyword->empty()) {
    const std::string needle = unicode_lower(*keyword);
    std::erase_if(lines, [&needle](const std::string& line) {
      return unicode_lower(line).find(needle) == std::string::npos;
    });
  }
  // The limit is compared before the cast, so a huge one is not cut down; a limit of 0 keeps no
  // line.
  const size_t keep = limit < lines.size() ? static_cast<size_t>(limit) : lines.size();
  std::string out;
  for (size_t i = lines.size() - keep; i < lines.size(); ++i) {
    // When the first kept line is empty, out is still empty at the second; the index test adds the
    // line feed that is due.
    if (!out.empty() || i != lines.size() - keep) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace tarn_agent::infra::web
