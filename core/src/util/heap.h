// Giving the heap's free pages back to the system after a large piece of work. malloc keeps
// what a thread's arena freed for the next allocation, so a burst of tens of megabytes (a long
// answer tokenized and indexed) would stay resident for the process's life.
#pragma once

namespace zor_core::heap {

// Every arena's free pages go back (glibc's malloc_trim(0), which walks all arenas from any
// thread). Takes each arena's lock in turn: for the end of large work only.
void release_free();

}  // namespace zor_core::heap
