#pragma once
// Judging of the "power" stage: battery and AC state, the current temperature, and
// how the processor held up under the CPU stage's sustained load. Pure, so the score
// blends can be checked case by case.

#include "core/stage_host.h"
#include "probes/system_collectors.h"

namespace velto {

/// What the power stage gathers before judging.
struct PowerFacts {
  PowerInfo power;         // collectPowerInfo (a failed query reads as no battery)
  double tempC = 0;        // the sensor snapshot's temperature, 0 when it failed
  double retention = 0;    // last sustained CPU interval ÷ first; 0 when unknown
  double maxTempC = 0;     // hottest reading under CPU load, °C; 0 when none
  bool tempNeedsAdmin = false;  // the snapshot's thermal zone was refused for lack of rights
};

/// The outcome of the power stage: always "done". Base score 70 without battery
/// health data, percentOf(health, 90) with it; then blended with the thermal headroom
/// (when maxTempC > 0) and the throughput retention (when retention > 0), in integer
/// arithmetic; clamped to 0..100. The summary names the battery health only when it
/// is known (above 0).
StageOutcome judgePower(const PowerFacts& facts);

/// The stage: battery, AC and the current temperature, judged with what the CPU stage
/// of the same run left in the run's facts (unknown when it did not run or failed).
Result<StageOutcome> stagePower(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
