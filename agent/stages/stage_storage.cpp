// The "storage" stage: the drive that holds the temporary folder, measured through a
// temporary test file (sequential MB/s, random 4K IOPS), then the health and
// reliability counters of every physical disk.
#include "stages/stage_storage.h"

#include "base/utf8.h"
#include "platform/paths.h"
#include "probes/system_collectors.h"
#include "stages/storage_result.h"
#include "stages/storage_workload.h"

namespace velto {

Result<StageOutcome> stageStorage(StageHost& host, const ContextPtr& ctx) {
  const std::filesystem::path dir = platform::tempDir();
  const ProbeLimits& probes = host.settings().tuning.probes;
  StorageMeasurements m;
  m.freeMB = diskFreeMB(probes, pathToUtf8(dir));
  m.testMB = storageTestMB(host.settings().diskMB, m.freeMB);

  StorageReporter reporter;
  reporter.progress = [&host](std::int64_t percent, const std::string& message) { host.progress(percent, message); };
  reporter.sample = [&host](double mbps) {
    host.addSample(host.sinceRunStart(), std::nullopt, std::nullopt, mbps, std::nullopt, 0);
  };
  reporter.chunkWritten = host.settings().tuning.storage.chunkWritten;
  Result<StorageRates> rates = runStorageBenchmark(ctx, dir, m.testMB, host.settings().tuning.storage.counts, reporter);
  if (rates.error()) return rates.error();
  m.rates = rates.value();

  host.progress(92, "Reading SMART and reliability counters");
  // A failed health query means no disk rows at all, even when some decoded.
  if (Result<std::vector<DiskHealth>> disks = collectDiskHealth(probes); !disks.error()) m.disks = std::move(disks.value());
  return judgeStorage(m);
}

}  // namespace velto
