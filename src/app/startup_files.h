// What start-up writes into the data folder before the application state opens it: the built-in
// skills (only into a skills folder that did not exist yet) and the runtime workspace's folders.
// The desktop program and the developer programs that build the state run the same steps, so a
// fresh data folder looks the same to all of them. Failures are logged inside; thread-safe.
#pragma once

#include "infra/data_paths.h"

namespace tarn_agent::app {

void prepare_data_folder(const infra::DataPaths& paths);

}  // namespace tarn_agent::app
