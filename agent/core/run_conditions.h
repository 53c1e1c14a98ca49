#pragma once
// The conditions a run ran under, and which of them lower its results. A laptop on
// battery in a power-saving plan, a processor already busy with other programs or
// already hot: each of these costs points that say nothing about the hardware, so
// the report records them and the pages say what to do about each.
//
// Gathering is separate (probes/run_conditions_probe.h); this file only judges and
// writes. A fact that could not be read is unknown (null in the JSON), never zero.

#include <optional>
#include <string>
#include <vector>

#include "base/json_value.h"

namespace velto {

/// Above this processor load (percent) before the run, other programs compete with it.
inline constexpr double kBusyLoadPercent = 20;
/// At or above this processor temperature (°C) at the start, the run starts hot.
inline constexpr double kHotStartC = 80;
/// The "Power saver" scheme of powercfg (SCHEME_MAX); its name is translated, its GUID is not.
inline constexpr const char* kPowerSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";

/// What can change while a run goes on: the power source and the temperature.
struct PowerMoment {
  std::optional<bool> onBattery;         // unknown when the power probe gave nothing
  std::optional<double> chargePercent;   // only with a battery
  std::optional<double> tempC;           // unknown without a readable thermal zone
  bool tempNeedsAdmin = false;           // the zone was refused for lack of rights
};

/// The conditions at the start of a run.
struct StartConditions {
  PowerMoment power;
  std::string powerPlanGuid;  // lower case; empty when unknown
  std::string powerPlanName;  // as Windows names it, in its own language
  std::optional<double> backgroundLoadPercent;  // mean of the samples before the run
  std::optional<double> freeMemoryMb;
  std::optional<double> totalMemoryMb;
  std::optional<bool> virtualMachine;
  std::string machineModel;  // manufacturer and model, as Win32_ComputerSystem names them
};

/// The start and, once the run is over, the end.
struct RunConditions {
  StartConditions start;
  std::optional<PowerMoment> end;
};

/// One condition that lowers results, with a sentence saying what to do.
struct ConditionFlag {
  std::string key;  // "battery", "powerSaver", "backgroundLoad", "hotStart"
  std::string title;
  std::string advice;
  friend bool operator==(const ConditionFlag&, const ConditionFlag&) = default;
};

/// The start conditions read from the conditions probe's reply (an object; anything
/// else, or a member of the wrong type, leaves those facts unknown) and the power
/// moment from the power collector.
StartConditions decodeConditionsReply(const JsonValue& reply, const PowerMoment& power);

/// Whether Win32_ComputerSystem's manufacturer and model name a virtual machine
/// (Hyper-V, VMware, VirtualBox, QEMU/KVM, Xen, Parallels); unknown when both are empty.
std::optional<bool> looksVirtual(const std::string& manufacturer, const std::string& model);

/// The flags, in this order: on battery (at the start or at the end), a power-saving
/// plan, background load above 20 %, a hot start (80 °C or more).
std::vector<ConditionFlag> conditionFlags(const RunConditions& conditions);

/// The conditions as the report and the State carry them: {"start": {...}, "end":
/// {...} or null, "flags": [{"key","title","advice"}...]}.
JsonValue conditionsJson(const RunConditions& conditions);

}  // namespace velto
