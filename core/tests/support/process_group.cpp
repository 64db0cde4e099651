#include "support/process_group.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>

namespace zor_test {

void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

bool process_group_gone(pid_t pgid) {
  // A member that was never killed and was re-parented here keeps this waiting; the test's
  // own time-out then reports it.
  while (::kill(-pgid, 0) == 0) {
    int status = 0;
    pid_t got = ::waitpid(-pgid, &status, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ::kill(-pgid, 0) != 0 && errno == ESRCH;
  }
  return errno == ESRCH;
}

}  // namespace zor_test
