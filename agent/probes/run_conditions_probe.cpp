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
  JsonValue reply;
  // A failed script leaves every fact it reads unknown.
  if (psJSON(limits, std::string(scripts::kRunConditions), reply)) reply = JsonValue();
  return decodeConditionsReply(reply, power);
}

PowerMoment gatherEndConditions(const ProbeLimits& limits) { return powerMoment(collectPowerInfo(limits)); }

}  // namespace velto
