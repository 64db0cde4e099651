// Captures every log event (all levels, all targets) while it lives, replacing whatever
// pipeline is installed. For tests only; one at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.h"

namespace zor_test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<zor_core::log::Event> events() const;
  // Events at exactly this level whose message contains the text.
  size_t count(zor_core::log::Level level, std::string_view message_part = {}) const;
  // Waits until count(level, message_part) reaches n.
  void wait_for(zor_core::log::Level level, std::string_view message_part, size_t n = 1) const;

 private:
  class Recorder;
  std::shared_ptr<Recorder> recorder_;
};

}  // namespace zor_test
