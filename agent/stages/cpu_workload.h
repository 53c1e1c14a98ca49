#pragma once
// The processor workload: an empty counted loop run by one or more threads for a
// fixed time, counted in batches through one shared atomic counter.

#include <chrono>
#include <cstdint>

#include "core/context.h"

namespace velto {

/// Operations per batch. The shared counter, the clock and the context are touched
/// once per batch, so the workers share almost nothing while they count.
inline constexpr std::uint64_t kOpsPerBatch = 250'000;

/// One batch: kOpsPerBatch iterations of a loop whose body is empty, each iteration
/// one increment, one compare and one branch on a register counter. Kept out of line
/// so every caller runs the same machine code.
void runOpsBatch();

/// Starts `workers` threads that repeat batches until `duration` (fixed once, before
/// the first thread starts) has passed or `ctx` ends, both tested only between
/// batches, and waits for all of them. Returns the operations counted per second of
/// the nominal duration (a batch that ends after the deadline still counts in full);
/// 0 for no workers or a duration of zero.
double benchmarkOps(const ContextPtr& ctx, int workers, std::chrono::steady_clock::duration duration);

}  // namespace velto
