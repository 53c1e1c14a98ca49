// The "storage" stage: the drive that holds the temporary folder, measured through a
// temporary test file (sequential MB/s, random 4K IOPS), then the health and
// reliability counters of every physical disk.
#include "core/app.h"
#include "core/utf8.h"
#include "platform/paths.h"
#include "probes/system_collectors.h"
#include "stages/storage_result.h"
#include "stages/storage_workload.h"

namespace velto {

Result<Outcome> App::stageStorage(const ContextPtr& ctx) {
  const std::filesystem::path dir = platform::tempDir();
  StorageMeasurements m;
  m.freeMB = diskFreeMB(pathToUtf8(dir));
  m.testMB = storageTestMB(settings_.diskMB, m.freeMB);

  StorageReporter reporter;
  reporter.progress = [this](std::int64_t percent, const std::string& message) {
    progress("storage", percent, message);
  };
  reporter.sample = [this](double mbps) { addSample("storage", sinceRunStart(), 0, 0, mbps, 0, 0); };
  reporter.chunkWritten = storageChunkHook();
  Result<StorageRates> rates = runStorageBenchmark(ctx, dir, m.testMB, storageCounts(), reporter);
  if (rates.error) return {{}, rates.error};
  m.rates = rates.value;

  progress("storage", 92, "Reading SMART and reliability counters");
  // A failed health query means no disk rows at all, even when some decoded.
  if (Result<std::vector<DiskHealth>> disks = collectDiskHealth(); !disks.error) m.disks = std::move(disks.value);
  return {judgeStorage(m), {}};
}

}  // namespace velto
