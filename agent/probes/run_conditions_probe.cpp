#include "probes/run_conditions_probe.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/power_mode.h"
#include "platform/processor_sensors.h"
#include "probes/powershell.h"
#include "probes/scripts/run_conditions.h"

namespace velto {
namespace {

// The background load: three readings `every` apart, on a fixed timeline, taken in
// the agent itself before it starts any program of its own, so that no PowerShell
// start-up is counted as other programs' load. Unknown when the system gave no
// reading.
std::optional<double> sampleBackgroundLoad(platform::ProcessorReader& sensors, std::chrono::milliseconds every) {
  using Clock = std::chrono::steady_clock;
  constexpr int kSamples = 3;
  sensors.read();  // the baseline
  const Clock::time_point start = Clock::now();
  double sum = 0;
  int count = 0;
  for (int i = 1; i <= kSamples; ++i) {
    std::this_thread::sleep_until(start + every * i);
    if (const std::optional<double> load = sensors.read().loadPercent) {
      sum += *load;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return std::round(sum / count * 10) / 10;
}

// The zone the agent reads itself wins over the power query's: a standard user may
// read it where the query's WMI class is refused.
void takeZoneReading(PowerMoment& moment, platform::ProcessorReader& sensors) {
  if (const std::optional<double> zone = sensors.read().zoneTempC) {
    moment.tempC = zone;
    moment.tempNeedsAdmin = false;
  }
}

}  // namespace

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

StartConditions gatherStartConditions(const ProbeLimits& limits, platform::ProcessorReader& processor,
                                      std::chrono::milliseconds every) {
  const std::optional<double> backgroundLoad = sampleBackgroundLoad(processor, every);
  PowerMoment power = powerMoment(collectPowerInfo(limits));
  takeZoneReading(power, processor);
  StartConditions start = decodeRunConditions(runProbe(limits, scripts::kRunConditionsProbe), power);
  if (backgroundLoad) start.backgroundLoadPercent = backgroundLoad;
  // The power mode on top of the plan is read in this process: no PowerShell for it.
  const platform::PowerModeReading mode = platform::readPowerMode();
  start.powerModeOverlay = mode.overlayGuid;
  start.energySaver = mode.energySaver;
  return start;
}

PowerMoment gatherEndConditions(const ProbeLimits& limits, platform::ProcessorReader& processor) {
  PowerMoment power = powerMoment(collectPowerInfo(limits));
  takeZoneReading(power, processor);
  return power;
}

}  // namespace velto
