#include "util/panic.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/log.h"

namespace zor_core {

void panic(std::string_view message) {
  // A sink that panics while the first panic is logged (a poisoned ring lock, say) must not
  // recurse: the second message goes to standard error only.
  thread_local bool panicking = false;
  if (!panicking) {
    panicking = true;
    log::error("zor_core::panic", message);
  }
  std::fprintf(stderr, "panic: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void PoisonGuard::panic_poisoned(std::string_view what) { panic(std::string(what) + " poisoned"); }

}  // namespace zor_core
