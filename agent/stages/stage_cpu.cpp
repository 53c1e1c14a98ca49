// The "cpu" stage: integer throughput with one worker, with one worker per logical
// processor, and under the same all-core load held through ten one-second intervals
// while the processor's load and temperature are sampled, to expose throttling.
#include "stages/stage_cpu.h"

#include <algorithm>

#include "base/text_format.h"
#include "platform/system_info.h"
#include "probes/system_collectors.h"
#include "stages/cpu_result.h"
#include "stages/cpu_workload.h"

namespace velto {

Result<StageOutcome> stageCPU(StageHost& host, const ContextPtr& ctx) {
  const CpuPhases phases = host.settings().tuning.cpu;
  CpuMeasurements m;
  m.workers = platform::logicalProcessorCount();
  host.progress(3, "Warming up " + countText(m.workers, "logical processor", "logical processors"));

  m.single = benchmarkOps(ctx, 1, phases.single);
  if (ctx->done()) return ctx->err();
  host.progress(22, formatText("Single-core: %.1f Mops/s", m.single / 1e6));

  m.all = benchmarkOps(ctx, m.workers, phases.all);
  if (ctx->done()) return ctx->err();
  host.progress(48, formatText("All-core: %.1f Mops/s across %d workers", m.all / 1e6, m.workers));

  // Ten intervals under one all-core load that runs without a break, so each sensor
  // snapshot reads the processor while it works (load and temperature under load),
  // and every interval's throughput is counted over its own window of the same
  // length. The intervals do not test the context: after a cancellation the workers
  // stop after at most one batch each, the windows end at once and the stage still
  // completes.
  constexpr int kIntervals = 10;
  {
    SustainedLoad load(ctx, m.workers);
    for (int i = 0; i < kIntervals; ++i) {
      const double ops = load.measureWindow(phases.interval);
      double loadPercent = 0;
      double temp = 0;
      const Result<SensorSnapshot> snap = readSensorSnapshot(host.settings().tuning.probes);
      if (!snap.error()) {
        loadPercent = snap.value().load;
        temp = snap.value().tempC;
        if (snap.value().tempNeedsAdmin) m.tempNeedsAdmin = true;
      }
      // A failed snapshot has no load, and no sensor reads 0 °C: both are gaps in
      // the chart, not zeros.
      host.addSample(host.sinceRunStart(), snap.error() ? std::nullopt : std::optional<double>(loadPercent),
                     temp > 0 ? std::optional<double>(temp) : std::nullopt, std::nullopt, std::nullopt, 0);
      host.progress(50 + 4 * i,
                    formatText("Sustained load %d/10 \u00b7 %.1f Mops/s \u00b7 %.0f\u00b0C", i + 1, ops / 1e6, temp));
      m.intervalOps.push_back(ops);
      if (i == 0) m.first = ops;
      if (i == kIntervals - 1) m.last = ops;
      m.peakTempC = std::max(m.peakTempC, temp);
      m.loadSum += loadPercent;
    }
  }
  m.retention = cpuRetention(m.first, m.last);
  // Read by the power stage later in the run.
  host.facts().cpuRetention = m.retention;
  host.facts().cpuPeakTempC = m.peakTempC;
  return judgeCPU(m);
}

}  // namespace velto
