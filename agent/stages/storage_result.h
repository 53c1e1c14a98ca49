#pragma once
// Sizing and judging the storage measurements of the "storage" stage: the test file
// size, the score, the metrics (one row per physical disk), the findings and the
// summary.

#include <cstdint>
#include <vector>

#include "core/stage_host.h"
#include "probes/system_collectors.h"
#include "stages/storage_workload.h"

namespace velto {

/// The test file size in MB for a requested size and the free space of its drive
/// (0 when unknown): above 35 % of the free space the request becomes 25 % of it;
/// the result is clamped to 32..1024.
std::int64_t storageTestMB(std::int64_t requestedMB, double freeMB);

/// What one run of the storage stage measured.
struct StorageMeasurements {
  StorageRates rates;
  std::int64_t testMB = 0;
  double freeMB = 0;              // 0 when unknown
  std::vector<DiskHealth> disks;  // empty when the health query failed
};

/// 30 points for the write rate (full at 400 MB/s), 30 for the read rate (500 MB/s),
/// 20 for random reads (10,000 IOPS), 20 for random writes (5,000 IOPS); clamped to
/// 0..100. Disk health does not count.
std::int64_t storageScore(const StorageRates& rates);

/// The findings of one disk, in order: failing health status (or a "Warning" one),
/// high wear, high temperature, I/O errors.
std::vector<Finding> diskFindings(const DiskHealth& disk);

/// The finished stage: status "done", the score, the summary (which says so when the
/// reads may have come from the file cache), the metrics and every disk's findings.
StageOutcome judgeStorage(const StorageMeasurements& m);

}  // namespace velto
