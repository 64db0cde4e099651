#include "util/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zor_core::heap {

void release_free() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace zor_core::heap
