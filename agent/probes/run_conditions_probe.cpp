#include "probes/run_conditions_probe.h"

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
  return decodeRunConditions(runProbe(limits, scripts::kRunConditionsProbe), power);
}

PowerMoment gatherEndConditions(const ProbeLimits& limits) { return powerMoment(collectPowerInfo(limits)); }

}  // namespace velto
