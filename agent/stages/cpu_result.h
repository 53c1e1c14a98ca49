#pragma once
// Judging the processor measurements: the score, the metrics, the findings and the
// summary of the "cpu" stage, and the phase lengths it measures with.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/stage_host.h"

namespace velto {

/// What one run of the processor stage measured.
struct CpuMeasurements {
  double single = 0;     // operations per second, one worker
  double all = 0;        // operations per second, one worker per logical processor
  int workers = 1;       // logical processors available to the process
  double first = 0;      // operations per second of the first sustained interval
  double last = 0;       // ... and of the last one
  double retention = 0;  // last ÷ first, 0 when the first interval counted nothing
  double peakTempC = 0;  // highest ACPI thermal-zone reading of the sustained phase, 0 when none
  double loadSum = 0;    // sum of the ten load readings (percent), 0 for a failed reading
  std::vector<double> intervalOps = {};  // operations per second of each sustained interval, in order
  int tempReadings = 0;     // intervals with a thermal-zone reading; none and no peak: unknown
  double clockSumMhz = 0;   // sum of the effective clock readings of the sustained phase
  int clockReadings = 0;    // how many intervals had one
};

/// The label of the processor stage's temperature: the ACPI thermal zone the firmware
/// describes, which is not the processor package's own sensor.
inline constexpr const char* kPeakZoneLabel = "Peak temperature (ACPI thermal zone)";

/// last ÷ first, or 0 when first is not above 0.
double cpuRetention(double first, double last);

/// The retention as a percentage to show ("98%"). A sustained load does not speed up,
/// so a last interval faster than the first is noise between the intervals: shown
/// capped, with what was measured, "100% (103% measured: noise)"; `brief` gives the
/// capped figure alone, for summaries.
std::string retentionText(double retention, bool brief = false);

/// 45 points for the single-core rate and 55 for the all-core rate (full marks at
/// 500 million operations per second per worker), scaled by 0.55 + 0.45 × retention
/// when 0 < retention < 0.8; clamped to 0..100.
std::int64_t cpuScore(const CpuMeasurements& m);

/// The finished stage: status "done", the score, the summary, eight metrics (a ninth,
/// "Clock under load", when the effective clock was read), the findings (slowdown
/// under load, thermal limit, low single-core rate) and the spread of the sustained
/// intervals under the "All-core" label (they repeat the all-core workload ten
/// times). A temperature never read is "Unknown", not 0 °C.
StageOutcome judgeCPU(const CpuMeasurements& m);

}  // namespace velto
