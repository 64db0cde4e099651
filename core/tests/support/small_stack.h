// Runs a function on a thread with a small stack (512 KiB), as a worker thread might have, and
// waits for it: a recursive walk over deep input overflows there instead of passing unnoticed.
// Unoptimised code (the sanitizer tree) spends several times the stack a level, so there the
// stack is four times as large. For tests only.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace zor_test {

#ifdef __OPTIMIZE__
inline constexpr size_t kSmallStackBytes = 512 * 1024;
#else
inline constexpr size_t kSmallStackBytes = 4 * 512 * 1024;
#endif

inline void run_on_small_stack(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kSmallStackBytes);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, trampoline, &body);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(thread, nullptr);
}

}  // namespace zor_test
