#include "stages/storage_result.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include "base/text_format.h"
#include <mutex>
#include "base/ascii.h"
#include "core/scoring.h"
#include "core/spread.h"
#include "probes/scripts/needs_admin.h"

namespace velto {
namespace {


}  // namespace

std::int64_t storageTestMB(std::int64_t requestedMB, double freeMB) {
  std::int64_t c = requestedMB;
  if (freeMB > 0 && static_cast<double>(c) > 0.35 * freeMB) c = static_cast<std::int64_t>(0.25 * freeMB);
  return std::clamp<std::int64_t>(c, 32, 1024);
}

std::int64_t storageScore(const StorageRates& r) {
  const std::int64_t score = percentOf(r.writeMBps, 400) * 30 / 100 + percentOf(r.readMBps, 500) * 30 / 100 +
                             percentOf(r.randomReadIops, 10'000) * 20 / 100 +
                             percentOf(r.randomWriteIops, 5'000) * 20 / 100;
  return std::clamp<std::int64_t>(score, 0, 100);
}

std::vector<Finding> diskFindings(const DiskHealth& d) {
  std::vector<Finding> out;
  if (equalsIgnoringAsciiCase(d.health, "unhealthy") || equalsIgnoringAsciiCase(d.health, "failing")) {
    out.push_back({"critical", "Disk reports a failing health status",
                   formatText("%s reports %s.", d.name.c_str(), d.health.c_str()),
                   "Back up immediately and replace the disk."});
  } else if (equalsIgnoringAsciiCase(d.health, "warning")) {
    // HealthStatus Warning (MSFT_PhysicalDisk): the disk may be failing some read requests.
    out.push_back({"warn", "Disk reports a warning health status",
                   formatText("%s reports Warning: Windows says it may be failing some read requests.", d.name.c_str()),
                   "Back up now and check the drive with its manufacturer's tool."});
  }
  if (d.wear >= 80) {
    out.push_back({"warn", "SSD wear is high", formatText("%s is %.0f%% worn.", d.name.c_str(), d.wear),
                   "Plan a replacement and keep backups current."});
  }
  if (d.tempC >= 60) {
    out.push_back({"warn", "Disk temperature is high", formatText("%s reported %.0f\u00b0C.", d.name.c_str(), d.tempC),
                   "Improve case airflow and check the drive heatsink."});
  }
  if (d.readErrors > 0 || d.writeErrors > 0) {
    out.push_back({"critical", "Disk reports I/O errors",
                   formatText("%s has %.0f read and %.0f write errors.", d.name.c_str(), d.readErrors, d.writeErrors),
                   "Back up now and run the manufacturer's drive test."});
  }
  return out;
}

StageOutcome judgeStorage(const StorageMeasurements& m) {
  const StorageRates& r = m.rates;
  StageOutcome out;
  out.status = StageStatus::Done;
  out.score = storageScore(r);
  out.summary = formatText("%.0f MB/s write \u00b7 %.0f MB/s read \u00b7 %.0f/%.0f random IOPS", r.writeMBps,
                           r.readMBps, r.randomReadIops, r.randomWriteIops);
  if (!r.cacheBypassed) out.summary += " \u00b7 reads may include the file cache";
  std::vector<Metric> metrics = {
      {"Sequential write", formatText("%.0f", r.writeMBps), "MB/s", "", figures::kStorageSequentialWrite},
      {"Sequential read", formatText("%.0f", r.readMBps), "MB/s", "", figures::kStorageSequentialRead},
      {"Random 4K read", formatText("%.0f", r.randomReadIops), "IOPS", "", figures::kStorageRandom4kRead},
      {"Random 4K write", formatText("%.0f", r.randomWriteIops), "IOPS", "", figures::kStorageRandom4kWrite},
      {"Test file", formatText("%lld MB", static_cast<long long>(m.testMB)), "", ""},
      {"Free space", formatText("%.1f", m.freeMB / 1024), "GB", ""},
  };
  std::vector<Finding> findings;
  for (const DiskHealth& d : m.disks) {
    // Refused counters read as zeros; they are shown as unknown, not as 0°C and no wear.
    const std::string reading = d.countersNeedAdmin ? std::string(kNeedsAdminText)
                                                    : formatText("%.0f\u00b0C \u00b7 wear %.0f%%", d.tempC, d.wear);
    metrics.push_back({"Disk",
                       formatText("%s \u00b7 %s \u00b7 %s \u00b7 %s", d.name.c_str(), d.media.c_str(),
                                  d.health.c_str(), reading.c_str()),
                       "", ""});
    for (Finding& f : diskFindings(d)) findings.push_back(std::move(f));
  }
  if (m.disks.empty()) metrics.push_back({"SMART", "Not available (run as administrator / install smartmontools)", "", ""});
  out.metrics = std::move(metrics);
  out.findings = std::move(findings);
  addSpread(out.spread, "Random 4K read", "IOPS", r.randomReadBatchIops, 0, figures::kStorageRandom4kRead);
  addSpread(out.spread, "Random 4K write", "IOPS", r.randomWriteBatchIops, 0, figures::kStorageRandom4kWrite);
  return out;
}

}  // namespace velto
