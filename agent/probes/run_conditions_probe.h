#pragma once
// Reading the run's conditions: the power collector (power source, charge and
// temperature, which it already knows), one run-conditions script for the rest
// (power plan, background load, free memory, virtual machine) and the power mode
// on top of the plan, which the agent reads itself. A fact that cannot be
// read stays unknown; nothing here fails the run.

#include "probes/run_conditions_reply.h"
#include "probes/system_collectors.h"

namespace velto {

/// The power moment a PowerInfo tells: with a battery, on battery unless the charger
/// is online; without one, on mains when the reply says so, else unknown (a failed
/// probe leaves acOnline false). A temperature of 0 is no reading.
PowerMoment powerMoment(const PowerInfo& info);

/// Before the first stage: the power collector, the run-conditions script and the
/// power mode overlay (read in-process, platform/power_mode.h).
StartConditions gatherStartConditions(const ProbeLimits& limits);

/// After the last stage: the power collector again.
PowerMoment gatherEndConditions(const ProbeLimits& limits);

}  // namespace velto
