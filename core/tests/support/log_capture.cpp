/*
 * Installs a log pipeline whose only sink stores events in memory, and lets a test copy, count or
 * wait for them. The Recorder is shared by the pipeline and the LogCapture, and its mutex guards
 * the list between logging threads and the test.
 */
#include "support/log_capture.h"

#include <condition_variable>
#include <functional>

namespace zor_test {

class LogCapture::Recorder : public zor_core::log::Sink {
 public:
  void consume(const zor_core::log::Event& event) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back(event);
    }
    // Notified after the lock is released, so a woken waiter does not block on it at once.
    grew_.notify_all();
  }
  // Runs done with mu_ held, so done must use the list it is given; calling events() would lock
  // mu_ twice. There is no timeout.
  void wait_until(const std::function<bool(const std::vector<zor_core::log::Event>&)>& done) {
    std::unique_lock lock(mu_);
    grew_.wait(lock, [&] { return done(events_); });
  }
  std::vector<zor_core::log::Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable grew_;
  std::vector<zor_core::log::Event> events_;  // Guarded by mu_.
};

LogCapture::LogCapture() : recorder_(std::make_shared<Recorder>()) {
  auto pipeline = std::make_shared<zor_core::log::Pipeline>(
      zor_core::log::Pipeline{zor_core::log::Filter::parse_or_default("trace"), {recorder_}});
  zor_core::log::replace_pipeline_for_testing(pipeline);
}

LogCapture::~LogCapture() { zor_core::log::replace_pipeline_for_testing(nullptr); }

std::vector<zor_core::log::Event> LogCapture::events() const { return recorder_->events(); }

namespace {
size_t count_in(const std::vector<zor_core::log::Event>& events, zor_core::log::Level level,
                std::string_view message_part) {
  size_t n = 0;
  for (const auto& e : events) {
    // An empty message_part is found in every message, which leaves the level as the only test.
    if (e.level == level && e.message.find(message_part) != std::string::npos) ++n;
  }
  return n;
}
}  // namespace

size_t LogCapture::count(zor_core::log::Level level, std::string_view message_part) const {
  return count_in(recorder_->events(), level, message_part);
}

void LogCapture::wait_for(zor_core::log::Level level, std::string_view message_part,
                          size_t n) const {
  recorder_->wait_until([&](const std::vector<zor_core::log::Event>& events) {
    return count_in(events, level, message_part) >= n;
  });
}

}  // namespace zor_test
