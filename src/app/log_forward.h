// The background task that hands every new log line to the page: each line of the UI sink's
// channel becomes the event "log:line" {"line": text} through the application handle. Lines
// logged before it starts wait in the channel.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "ipc/app_handle.h"
#include "util/sync.h"

namespace tarn_agent::app {

inline constexpr std::string_view kLogLineEvent = "log:line";

// Runs until the channel closes (or `stop` is requested); emit failures are the handle's.
void forward_log_lines(std::shared_ptr<ipc::AppHandle> app,
                       zor_core::sync::Receiver<std::string> lines, std::stop_token stop = {});

}  // namespace tarn_agent::app
