/*
 * Shows one notification at a time, setting up libnotify on the first call that needs it. The lock
 * is held through the blocking show call, so concurrent callers wait their turn.
 */
#include "platform/desktop_notifications.h"

#include <libnotify/notify.h>

#include "util/mutex.h"

namespace tarn_agent::platform {

zor_core::Result<void, std::string> show_notification(std::string_view title,
                                                      std::string_view body) {
  // libnotify's set-up and its one connection are not thread-safe.
  static zor_core::Mutex mu;
  zor_core::MutexLock lock(mu);
  if (!notify_is_initted() && !notify_init(std::string(kNotificationAppName).c_str()))
    return std::string("the notification service could not be set up");
  NotifyNotification* notification =
      notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (!shown) {
    // The message is copied before the error is freed, with a fixed text when libnotify gives
    // none.
    std::string text = error && error->message ? error->message : "the notification was not shown";
    if (error) g_error_free(error);
    return text;
  }
  return {};
}

}  // namespace tarn_agent::platform
