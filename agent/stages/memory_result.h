#pragma once
// Sizing and judging the memory measurements of the "memory" stage: the buffer size,
// the score, the metrics, the findings and the summary.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/stage_host.h"

namespace velto {

/// The buffer size in MB for a requested size and the memory reported available
/// (0 when unknown): above 55 % of the available memory the request becomes 45 % of
/// it; the result is clamped to 32..1024.
std::int64_t memoryBufferMB(std::int64_t requestedMB, double availableMB);

/// What one run of the memory stage measured.
struct MemoryMeasurements {
  double bandwidthGBps = 0;   // mean of the three write+verify pass rates
  double latencyNs = 0;       // walk time ÷ number of steps
  std::int64_t bufferMB = 0;
  std::uint64_t verificationErrors = 0;
  double installedMB = 0;     // 0 when the query failed
  double availableMB = 0;     // 0 when the query failed
  std::vector<double> passRatesGBps = {};  // each write+verify pass's rate, in order
};

/// 0 with any verification error; otherwise 70 points for bandwidth (full at 2 GB/s)
/// and 30 for latency (full at 80 ns or less; below 1 ns counts as 1 ns).
std::int64_t memoryScore(const MemoryMeasurements& m);

/// The finished stage: status "done", the score, the summary, seven metrics, the
/// findings (verification failed, low bandwidth) and the spread of the pass rates.
StageOutcome judgeMemory(const MemoryMeasurements& m);

}  // namespace velto
