// Waiting on the GLib main loop in the window tests.
#pragma once

#include <glib.h>

#include <functional>

namespace tarn_agent::platform {

// Iterates the main loop until the condition holds; false after 30 s.
inline bool run_until(const std::function<bool()>& done) {
  bool timed_out = false;
  const guint timer = g_timeout_add_seconds(
      30,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return !timed_out;
}

}  // namespace tarn_agent::platform
