#pragma once
// How the C library's allocator hands memory back to the system. A burst of large
// buffers (request headers, bodies, reply pieces of many connections at once) must
// not stay with the process once the connections are gone.

namespace velto::platform {

/// From now on, allocations of 128 KiB and more are mapped one by one and unmapped
/// when freed, whatever the allocator learned from earlier frees (glibc raises that
/// threshold on its own after a large block is freed, and then keeps such blocks in
/// its heaps). Idempotent; a no-op where the allocator already works this way (the
/// Windows heap maps large blocks on its own).
void mapLargeAllocations();

/// Hands free heap memory back to the system (glibc's malloc_trim; the CRT's
/// _heapmin on Windows). Costs a walk over the heaps: call it after a burst, not per
/// allocation.
void releaseFreeMemory();

}  // namespace velto::platform
