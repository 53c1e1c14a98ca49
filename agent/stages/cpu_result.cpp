#include "stages/cpu_result.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/text_format.h"
#include "core/scoring.h"
#include "core/spread.h"

namespace velto {
namespace {

constexpr double kReferenceOpsPerWorker = 500'000'000;  // full marks per worker, operations per second
constexpr double kLowSingleOps = 25'000'000;            // below this the single-core finding fires

// The temperature metric: a zone never read is unknown, not a cool 0 °C. The agent
// reads the zone itself, which needs no administrator rights.
Metric peakMetric(const CpuMeasurements& m) {
  if (m.peakTempC > 0 || m.tempReadings > 0) return {kPeakZoneLabel, formatText("%.1f", m.peakTempC), "\u00b0C", ""};
  return {kPeakZoneLabel, "Unknown", "", ""};
}

}  // namespace

double cpuRetention(double first, double last) { return first > 0 ? last / first : 0; }

std::string retentionText(double retention, bool brief) {
  const std::string measured = formatText("%.0f%%", 100 * retention);
  if (!(std::round(100 * retention) > 100)) return measured;
  return brief ? std::string("100%") : "100% (" + measured + " measured: noise)";
}

std::int64_t cpuScore(const CpuMeasurements& m) {
  const std::int64_t a = percentOf(m.single, kReferenceOpsPerWorker) * 45 / 100;
  const std::int64_t b = percentOf(m.all, static_cast<double>(m.workers) * kReferenceOpsPerWorker) * 55 / 100;
  std::int64_t score = a + b;
  if (m.retention > 0 && m.retention < 0.8) {
    score = static_cast<std::int64_t>(static_cast<double>(score) * (0.55 + 0.45 * m.retention));
  }
  return std::clamp<std::int64_t>(score, 0, 100);
}

StageOutcome judgeCPU(const CpuMeasurements& m) {
  StageOutcome out;
  out.status = StageStatus::Done;
  out.score = cpuScore(m);
  out.summary = formatText("%.1f Mops/s single \u00b7 %.1f Mops/s all-core \u00b7 ", m.single / 1e6, m.all / 1e6) +
                retentionText(m.retention, true) + " retained under load";
  out.metrics = std::vector<Metric>{
      {"Single-core", formatText("%.1f", m.single / 1e6), "Mops/s", "", figures::kCpuSingleCore},
      {"All-core", formatText("%.1f", m.all / 1e6), "Mops/s", "", figures::kCpuAllCore},
      {"Workers", formatText("%d", m.workers), "", ""},
      {"Stress first", formatText("%.1f", m.first / 1e6), "Mops/s", ""},
      {"Stress last", formatText("%.1f", m.last / 1e6), "Mops/s", ""},
      {"Retention", retentionText(m.retention), "", ""},
      peakMetric(m),
      {"Average load", formatText("%.0f%%", m.loadSum / 10), "", ""},
  };
  if (m.clockReadings > 0) {
    out.metrics->push_back({"Clock under load", formatText("%.0f", m.clockSumMhz / m.clockReadings), "MHz", ""});
  }
  std::vector<Finding> findings;
  if (m.retention > 0 && m.retention < 0.75) {
    findings.push_back({"warn", "CPU slows under sustained load",
                        formatText("The last interval kept %.0f%% of the first interval's throughput. Check "
                                   "cooling, dust, power plan and charger.",
                                   100 * m.retention),
                        "Clean the cooler, confirm the laptop is on mains power, and check the Windows power plan."});
  }
  if (m.peakTempC >= 95) {
    findings.push_back({"critical", "ACPI thermal zone reached the thermal limit",
                        formatText("The ACPI thermal zone reported %.0f\u00b0C under load. The CPU may be throttling "
                                   "to protect itself.",
                                   m.peakTempC),
                        "Stop the test, clean the cooler and replace thermal paste if the temperature stays high."});
  }
  if (m.single < kLowSingleOps) {
    findings.push_back({"warn", "Single-core throughput is low",
                        "The browser process may be limited by power saving, background load or CPU frequency "
                        "scaling.",
                        "Set the power plan to Balanced or High performance and close background applications."});
  }
  out.findings = std::move(findings);
  std::vector<double> intervalMops;
  for (double ops : m.intervalOps) intervalMops.push_back(ops / 1e6);
  addSpread(out.spread, "All-core", "Mops/s", intervalMops, 1, figures::kCpuAllCore);
  return out;
}

}  // namespace velto
