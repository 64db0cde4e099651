/*
 * Writes one line to standard error, bounded by the view's length, then ends the process.
 */
#include "infra/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tarn_agent::infra {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace tarn_agent::infra
