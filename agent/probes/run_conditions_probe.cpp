#include "probes/run_conditions_probe.h"

#include "platform/power_mode.h"
#include "probes/powershell.h"
#include "probes/scripts/run_conditions.h"

namespace velto {

PowerMoment powerMoment(const PowerInfo& info) {
  PowerMoment m;
  if (info.batteryPresent) {
    m.onBattery = !info.acOnline;
    m.chargePercent = info.chargePercent;
  } else if (info.acOnline) {
    m.onBattery = false;
  }
  if (info.tempC != 0) m.tempC = info.tempC;
  m.tempNeedsAdmin = info.tempNeedsAdmin;
  return m;
}

StartConditions gatherStartConditions(const ProbeLimits& limits) {
  const PowerMoment power = powerMoment(collectPowerInfo(limits));
  StartConditions start = decodeRunConditions(runProbe(limits, scripts::kRunConditionsProbe), power);
  // The power mode on top of the plan is read in this process: no PowerShell for it.
  const platform::PowerModeReading mode = platform::readPowerMode();
  start.powerModeOverlay = mode.overlayGuid;
  start.energySaver = mode.energySaver;
  return start;
}

PowerMoment gatherEndConditions(const ProbeLimits& limits) { return powerMoment(collectPowerInfo(limits)); }

}  // namespace velto
