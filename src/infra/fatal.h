// Ending the process on an error nothing can recover from (a broken start-up step, a poisoned
// lock): the message goes to standard error and the process exits with code 101 at once,
// without running destructors or flushing queued log lines.
#pragma once

#include <string_view>

namespace tarn_agent::infra {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(std::string_view message);

}  // namespace tarn_agent::infra
