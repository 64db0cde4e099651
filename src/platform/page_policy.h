// What the page may reach. The page can call every command, so the view shows nothing but the
// page's own files: navigation, frames and new windows are allowed only to tarn://app/, and a
// link elsewhere is handed to the system's opener when it is a web, e-mail or telephone address.
// Pure; thread-safe.
#pragma once

#include <string_view>

namespace tarn_agent::platform {

inline constexpr std::string_view kAppScheme = "tarn";
inline constexpr std::string_view kAppOrigin = "tarn://app";
inline constexpr std::string_view kAppIndexUri = "tarn://app/index.html";

// The URI names a file of the page: "tarn://app/" and below (scheme and host compared without
// case, nothing between the host and the path).
bool is_app_uri(std::string_view uri);

// The URI is one the opener hands to the system: http, https, mailto or tel (scheme without
// case), with no control character or blank in it.
bool is_openable_uri(std::string_view uri);

enum class NavigationVerdict {
  kAllow,         // a file of the page
  kOpenExternal,  // refused here, given to the opener (a clicked link)
  kRefuse,        // refused
};

// A navigation of the view (top frame or a frame, or a new window) to `uri`; `clicked` when the
// user clicked a link.
NavigationVerdict judge_navigation(std::string_view uri, bool clicked);

}  // namespace tarn_agent::platform
