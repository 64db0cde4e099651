/*
 * Gives free heap memory back through one glibc call, with no padding kept.
 */
#include "util/heap.h"

#include <malloc.h>

namespace zor_core::heap {

void release_free() { malloc_trim(0); }

}  // namespace zor_core::heap
