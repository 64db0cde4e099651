// Linked into the ThreadSanitizer tree only. The ThreadSanitizer of g++ 12 has no interceptor for
// pthread_mutex_clocklock, which std::timed_mutex::try_lock_until takes for a steady deadline, so
// it never sees that lock taken: it reports each unlock as one of an unlocked mutex and loses
// the ordering the lock gives. This definition comes first and tells it about the lock.
#include <dlfcn.h>
#include <pthread.h>
#include <sanitizer/tsan_interface.h>

#include <ctime>

namespace {

using ClockLock = int (*)(pthread_mutex_t*, clockid_t, const timespec*);

ClockLock next_clocklock() {
  static const auto next =
      reinterpret_cast<ClockLock>(::dlsym(RTLD_NEXT, "pthread_mutex_clocklock"));
  return next;
}

// A newer runtime intercepts the call itself; annotating it twice would count the lock twice.
ClockLock runtime_interceptor() {
  static const auto own =
      reinterpret_cast<ClockLock>(::dlsym(RTLD_DEFAULT, "__interceptor_pthread_mutex_clocklock"));
  return own;
}

}  // namespace

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                       const timespec* deadline) {
  if (ClockLock own = runtime_interceptor()) return own(mutex, clock, deadline);
  __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
  const int rc = next_clocklock()(mutex, clock, deadline);
  __tsan_mutex_post_lock(
      mutex, rc == 0 ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
      0);
  return rc;
}
