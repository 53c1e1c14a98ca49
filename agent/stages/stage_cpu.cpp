// The "cpu" stage: integer throughput with one worker, with one worker per logical
// processor, and under the same all-core load held through ten one-second intervals
// while the processor's load, clock and thermal zone are read in-process, to expose
// throttling.
#include "stages/stage_cpu.h"

#include <algorithm>

#include "base/text_format.h"
#include "platform/system_info.h"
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

  // Ten intervals under one all-core load that runs without a break, on a fixed
  // timeline: the processor is read in the agent itself at the end of each window
  // (the load over that window, the clock and the ACPI thermal zone), which takes
  // microseconds and starts no program, so the windows follow each other exactly and
  // the last one falls at the same time on every PC. The intervals do not test the
  // context: after a cancellation the workers stop after at most one batch each, the
  // windows end at once and the stage still completes.
  constexpr int kIntervals = 10;
  {
    SustainedLoad load(ctx, m.workers);
    const std::unique_ptr<platform::ProcessorReader> sensors = openProcessorReader(host.settings().tuning.processor);
    load.startTimeline(phases.interval);
    for (int i = 0; i < kIntervals; ++i) {
      const double ops = load.nextWindow();
      const platform::ProcessorReading reading = sensors->read();
      if (reading.zoneTempC) ++m.tempReadings;
      if (reading.clockMhz) {
        m.clockSumMhz += *reading.clockMhz;
        ++m.clockReadings;
      }
      // What was not read is a gap in the chart, not a zero.
      host.addSample(host.sinceRunStart(), reading.loadPercent, reading.zoneTempC, std::nullopt, std::nullopt, 0);
      std::string message = formatText("Sustained load %d/10 \u00b7 %.1f Mops/s", i + 1, ops / 1e6);
      if (reading.zoneTempC) message += formatText(" \u00b7 ACPI thermal zone %.0f\u00b0C", *reading.zoneTempC);
      host.progress(50 + 4 * i, message);
      m.intervalOps.push_back(ops);
      if (i == 0) m.first = ops;
      if (i == kIntervals - 1) m.last = ops;
      m.peakTempC = std::max(m.peakTempC, reading.zoneTempC.value_or(0));
      m.loadSum += reading.loadPercent.value_or(0);
    }
  }
  m.retention = cpuRetention(m.first, m.last);
  // Read by the power stage later in the run.
  host.facts().cpuRetention = m.retention;
  host.facts().cpuPeakTempC = m.peakTempC;
  return judgeCPU(m);
}

}  // namespace velto
