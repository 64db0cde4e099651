/*
 * Decides from the URI text alone whether a navigation stays in the view, goes to the system's
 * opener or is refused.
 */
#include "platform/page_policy.h"

#include <array>

namespace tarn_agent::platform {
namespace {

// Folds ASCII letters of `text` only, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_app_uri(std::string_view uri) { return starts_with_nocase(uri, "tarn://app/"); }

bool is_openable_uri(std::string_view uri) {
  // Unsigned, so that bytes from 0x80 up do not turn negative and fail the control character test.
  for (unsigned char c : uri) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  static constexpr std::array<std::string_view, 4> kSchemes{"http://", "https://",
                                                            "mailto:", "tel:"};
  for (std::string_view scheme : kSchemes) {
    // A bare "mailto:" with nothing behind it is refused.
    if (starts_with_nocase(uri, scheme) && uri.size() > scheme.size()) return true;
  }
  return false;
}

NavigationVerdict judge_navigation(std::string_view uri, bool clicked) {
  if (is_app_uri(uri)) return NavigationVerdict::kAllow;
  // An https address reached without a click is refused, not opened.
  if (clicked && is_openable_uri(uri)) return NavigationVerdict::kOpenExternal;
  return NavigationVerdict::kRefuse;
}

}  // namespace tarn_agent::platform
