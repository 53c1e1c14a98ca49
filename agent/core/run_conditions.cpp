#include "core/run_conditions.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/text_format.h"

namespace velto {
namespace {

JsonValue orNull(const std::optional<double>& v) { return v ? JsonValue(*v) : JsonValue(); }
JsonValue orNull(const std::optional<bool>& v) { return v ? JsonValue(*v) : JsonValue(); }

std::string powerSource(const PowerMoment& p) {
  if (!p.onBattery) return "unknown";
  return *p.onBattery ? "battery" : "mains";
}

JsonValue momentJson(const PowerMoment& p) {
  JsonValue o = jsonObject();
  o["powerSource"] = powerSource(p);
  o["chargePercent"] = orNull(p.chargePercent);
  o["tempC"] = orNull(p.tempC);
  o["tempNeedsAdmin"] = p.tempNeedsAdmin;
  return o;
}

}  // namespace

std::vector<ConditionFlag> conditionFlags(const RunConditions& conditions) {
  std::vector<ConditionFlag> flags;
  const StartConditions& s = conditions.start;
  const bool batteryAtStart = s.power.onBattery.value_or(false);
  const bool batteryAtEnd = conditions.end && conditions.end->onBattery.value_or(false);
  if (batteryAtStart || batteryAtEnd) {
    flags.push_back({"battery", batteryAtStart ? "Running on battery" : "The charger was unplugged during the run",
                     "Windows slows the processor on battery: plug in the charger and run again."});
  }
  if (s.powerPlanGuid == kPowerSaverGuid) {
    const std::string name = s.powerPlanName.empty() ? "Power saver" : s.powerPlanName;
    flags.push_back({"powerSaver", "Power plan \u201c" + name + "\u201d is active",
                     "This plan holds the processor back: choose Balanced or High performance in Power Options and run "
                     "again."});
  } else if (s.powerModeOverlay == kBestEfficiencyModeGuid) {
    // Windows 11's power modes lie on top of the Balanced plan, which powercfg names
    // whatever the mode.
    flags.push_back({"powerSaver", "Power mode \u201cBest power efficiency\u201d is active",
                     "This power mode holds the processor back: choose Balanced or Best performance under Power mode "
                     "in Settings and run again."});
  } else if (s.energySaver.value_or(false)) {
    flags.push_back({"powerSaver", "Energy Saver is on",
                     "Energy Saver holds the processor back: turn it off in Settings, under Power & battery, and run "
                     "again."});
  }
  if (s.backgroundLoadPercent && *s.backgroundLoadPercent > kBusyLoadPercent) {
    flags.push_back({"backgroundLoad", formatText("Processor %.0f%% busy before the run", *s.backgroundLoadPercent),
                     "Other programs were using the processor: close them, wait a minute and run again."});
  }
  if (s.power.tempC && *s.power.tempC >= kHotStartC) {
    flags.push_back({"hotStart", formatText("Processor already at %.0f\u00b0C at the start", *s.power.tempC),
                     "A hot processor slows itself down: let the PC cool for a few minutes and run again."});
  }
  return flags;
}

JsonValue conditionsJson(const RunConditions& conditions) {
  const StartConditions& s = conditions.start;
  JsonValue start = momentJson(s.power);
  start["powerPlan"] = s.powerPlanName.empty() ? JsonValue() : JsonValue(s.powerPlanName);
  start["powerPlanGuid"] = s.powerPlanGuid.empty() ? JsonValue() : JsonValue(s.powerPlanGuid);
  start["backgroundLoadPercent"] = orNull(s.backgroundLoadPercent);
  start["freeMemoryMb"] = orNull(s.freeMemoryMb);
  start["totalMemoryMb"] = orNull(s.totalMemoryMb);
  start["virtualMachine"] = orNull(s.virtualMachine);
  start["machine"] = s.machineModel;

  JsonValue flags = JsonValue::array();
  for (const ConditionFlag& f : conditionFlags(conditions)) {
    JsonValue o = jsonObject();
    o["key"] = f.key;
    o["title"] = f.title;
    o["advice"] = f.advice;
    flags.push_back(std::move(o));
  }
  JsonValue out = jsonObject();
  out["start"] = std::move(start);
  out["end"] = conditions.end ? momentJson(*conditions.end) : JsonValue();
  out["flags"] = std::move(flags);
  return out;
}

}  // namespace velto
