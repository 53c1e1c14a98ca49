#pragma once
// Reading the run's conditions: the processor's background load and the ACPI thermal
// zone read in the agent itself (platform/processor_sensors.h), the power collector
// (power source, charge, and the zone where the agent cannot read it), one
// run-conditions script for the rest (power plan, free memory, virtual machine) and
// the power mode on top of the plan, which the agent also reads itself. A fact that
// cannot be read stays unknown; nothing here fails the run.

#include <chrono>

#include "platform/processor_sensors.h"
#include "probes/run_conditions_reply.h"
#include "probes/system_collectors.h"

namespace velto {

/// The power moment a PowerInfo tells: with a battery, on battery unless the charger
/// is online; without one, on mains when the reply says so, else unknown (a failed
/// probe leaves acOnline false). A temperature of 0 is no reading.
PowerMoment powerMoment(const PowerInfo& info);

/// Before the first stage: the background load, three readings of `processor`
/// `every` apart on a fixed timeline (about a second in all) before any program is
/// started, then the power collector, the run-conditions script and the power mode
/// overlay (read in-process, platform/power_mode.h).
StartConditions gatherStartConditions(const ProbeLimits& limits, platform::ProcessorReader& processor,
                                      std::chrono::milliseconds every);

/// After the last stage: the power collector and the zone again.
PowerMoment gatherEndConditions(const ProbeLimits& limits, platform::ProcessorReader& processor);

}  // namespace velto
