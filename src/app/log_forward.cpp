/*
 * Pops lines until pop yields none, and emits each through the application handle as a JSON object
 * with one field.
 */
#include "app/log_forward.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace tarn_agent::app {

void forward_log_lines(std::shared_ptr<ipc::AppHandle> app,
                       zor_core::sync::Receiver<std::string> lines, std::stop_token stop) {
  while (auto line = lines.pop(stop)) {
    nlohmann::ordered_json payload;
    payload["line"] = std::move(*line);
    app->emit(kLogLineEvent, payload);
  }
}

}  // namespace tarn_agent::app
