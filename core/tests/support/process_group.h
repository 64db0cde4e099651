// Whether a child's process group is gone, for tests of kill-on-drop. The test process becomes a
// child subreaper, so the helpers a child started are re-parented to it when their parent dies
// and can be reaped here: the answer waits on the exact state, not on time.
#pragma once

#include <sys/types.h>

namespace zor_test {

// Call before starting the children whose groups are checked.
void become_subreaper();
// Reaps every re-parented member of the group (waiting for each), then true when no process of
// group `pgid` is left (kill(-pgid, 0) fails with ESRCH).
bool process_group_gone(pid_t pgid);

}  // namespace zor_test
