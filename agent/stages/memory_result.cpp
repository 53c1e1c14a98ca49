#include "stages/memory_result.h"

#include <algorithm>

#include "base/text_format.h"
#include "core/scoring.h"
#include "core/spread.h"

namespace velto {

std::int64_t memoryBufferMB(std::int64_t requestedMB, double availableMB) {
  std::int64_t m = requestedMB;
  if (availableMB > 0 && static_cast<double>(m) > 0.55 * availableMB) {
    m = static_cast<std::int64_t>(0.45 * availableMB);
  }
  return std::clamp<std::int64_t>(m, 32, 1024);
}

std::int64_t memoryScore(const MemoryMeasurements& m) {
  if (m.verificationErrors > 0) return 0;
  const std::int64_t bandwidth = percentOf(m.bandwidthGBps, 2);
  const std::int64_t latency = percentOf(80, std::max(m.latencyNs, 1.0));
  return std::clamp<std::int64_t>(bandwidth * 70 / 100 + latency * 30 / 100, 0, 100);
}

StageOutcome judgeMemory(const MemoryMeasurements& m) {
  const auto errors = static_cast<long long>(m.verificationErrors);
  StageOutcome out;
  out.status = StageStatus::Done;
  out.score = memoryScore(m);
  out.summary = formatText("%.1f GB/s sequential \u00b7 %.0f ns random \u00b7 ", m.bandwidthGBps, m.latencyNs) +
                countText(errors, "verification error", "verification errors");
  out.metrics = std::vector<Metric>{
      {"Sequential bandwidth", formatText("%.1f", m.bandwidthGBps), "GB/s", "", figures::kMemoryBandwidth},
      {"Random latency", formatText("%.0f", m.latencyNs), "ns/access", "", figures::kMemoryLatency},
      {"Buffer", formatText("%lld MB", static_cast<long long>(m.bufferMB)), "", ""},
      {"Passes", formatText("%d", 3), "", ""},
      {"Verification errors", formatText("%lld", errors), "", ""},
      {"Installed RAM", formatText("%.1f", m.installedMB / 1024), "GB", ""},
      {"Available", formatText("%.1f", m.availableMB / 1024), "GB", ""},
  };
  std::vector<Finding> findings;
  if (m.verificationErrors > 0) {
    findings.push_back({"critical", "Memory verification failed",
                        countText(errors, "byte", "bytes") +
                            " changed after write. This is a strong signal of unstable RAM or a faulty memory path.",
                        "Run Windows Memory Diagnostic or MemTest86 before trusting the machine."});
  }
  if (m.bandwidthGBps < 3) {
    findings.push_back({"warn", "Memory bandwidth is low",
                        "The buffer copy was slower than expected; this can be normal in a virtual machine or under "
                        "heavy background load.",
                        "Close virtual machines and background apps, then retest."});
  }
  out.findings = std::move(findings);
  addSpread(out.spread, "Sequential bandwidth", "GB/s", m.passRatesGBps, 1, figures::kMemoryBandwidth);
  return out;
}

}  // namespace velto
