// Records the tool events a turn hands its callback as one line each, from any thread, in the
// order they arrive. Each test says how an event reads as a line.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/tool_event.h"

namespace zor_test {

class ToolEventLines {
 public:
  using Describe = std::function<std::string(const zor_core::agent::ToolEvent&)>;
  explicit ToolEventLines(Describe describe) : describe_(std::move(describe)) {}

  // Valid while this recorder lives.
  zor_core::agent::ToolEventCallback callback() {
    return [this](const zor_core::agent::ToolEvent& event) {
      std::string line = describe_(event);
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  Describe describe_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;  // Guarded by mu_.
};

}  // namespace zor_test
