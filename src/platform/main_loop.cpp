/*
 * Hands a callable to the default main context as a one-shot source that owns a heap copy of it.
 */
#include "platform/main_loop.h"

#include <glib.h>

#include <utility>

namespace tarn_agent::platform {

void post_to_main(std::function<void()> work) {
  auto* held = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source runs the destroy notifier, which deletes the callable.
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tarn_agent::platform
