// Desktop notifications through libnotify (the session bus's org.freedesktop.Notifications),
// under the application name "tarn-agent". Thread-safe: libnotify is set up once and each
// notification is shown by one blocking D-Bus call.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace tarn_agent::platform {

inline constexpr std::string_view kNotificationAppName = "tarn-agent";

// Shows the notification; the error is libnotify's (or the bus's) text.
zor_core::Result<void, std::string> show_notification(std::string_view title,
                                                      std::string_view body);

}  // namespace tarn_agent::platform
