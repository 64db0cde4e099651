// Running work on the GTK main thread from any thread: the work is queued on the default main
// context and runs at its next iteration, in the order of the posts of one thread.
#pragma once

#include <functional>

namespace tarn_agent::platform {

void post_to_main(std::function<void()> work);

}  // namespace tarn_agent::platform
