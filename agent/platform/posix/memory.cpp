#include "platform/memory.h"

#include <cstdlib>  // before the test below: it defines __GLIBC__

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velto::platform {

void mapLargeAllocations() {
#if defined(__GLIBC__)
  // Setting the threshold at all turns off glibc's sliding threshold (mallopt(3)).
  // The trim threshold follows, so the top of a heap goes back once 1 MiB is free.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace velto::platform
