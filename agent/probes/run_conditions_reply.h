#pragma once
// The facts a run's conditions are made of, as the power collector and the
// run-conditions script tell them. A fact that could not be read is unknown, never zero.

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_value.h"
#include "probes/command_output.h"

namespace velto {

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
  std::string powerModeOverlay;     // the effective power mode overlay GUID, lower case; "" when unknown
  std::optional<bool> energySaver;  // Energy Saver (battery saver) is on
};

/// The start conditions read from the conditions probe's reply (an object; anything
/// else, or a member of the wrong type, leaves those facts unknown) and the power
/// moment from the power collector.
StartConditions decodeConditionsReply(const JsonValue& reply, const PowerMoment& power);

/// The start conditions from what the run-conditions probe printed (its output and
/// the run's error): a reply that is not one JSON document leaves every fact it
/// reads unknown.
StartConditions decodeRunConditions(const CommandOutput& run, const PowerMoment& power);

/// Whether Win32_ComputerSystem's manufacturer and model name a virtual machine
/// (Hyper-V, VMware, VirtualBox, QEMU/KVM, Xen, Parallels); unknown when both are empty.
std::optional<bool> looksVirtual(const std::string& manufacturer, const std::string& model);

}  // namespace velto
