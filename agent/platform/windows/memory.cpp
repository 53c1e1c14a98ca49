#include "platform/memory.h"

#include <malloc.h>

namespace velto::platform {

// The process heap serves blocks of about 512 KiB and more from their own virtual
// allocations and frees them as they go: nothing to set.
void mapLargeAllocations() {}

void releaseFreeMemory() { _heapmin(); }

}  // namespace velto::platform
