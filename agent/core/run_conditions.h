#pragma once
// The conditions a run ran under, and which of them lower its results. A laptop on
// battery in a power-saving plan, a processor already busy with other programs or
// already hot: each of these costs points that say nothing about the hardware, so
// the report records them and the pages say what to do about each.
//
// Reading is separate (probes/run_conditions_probe.h, run_conditions_reply.h); this
// file only judges and writes. A fact that could not be read is unknown (null in the JSON), never zero.

#include <optional>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "probes/run_conditions_reply.h"

namespace velto {

/// Above this processor load (percent) before the run, other programs compete with it.
inline constexpr double kBusyLoadPercent = 20;
/// At or above this processor temperature (°C) at the start, the run starts hot.
inline constexpr double kHotStartC = 80;
/// The "Power saver" scheme of powercfg (SCHEME_MAX); its name is translated, its GUID is not.
inline constexpr const char* kPowerSaverGuid = "a1841308-3541-4fab-bc81-f71556f20b4a";
/// The "Best power efficiency" power mode overlay (GUID_POWER_MODE_BEST_EFFICIENCY).
inline constexpr const char* kBestEfficiencyModeGuid = "961cc777-2547-4f9d-8174-7d86181b8a7a";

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

/// The flags, in this order: on battery (at the start or at the end), a power-saving
/// plan or power mode (the Power saver plan, else the "Best power efficiency" mode
/// or Energy Saver on top of the plan: all under the key "powerSaver"), background
/// load above 20 %, a hot start (80 °C or more).
std::vector<ConditionFlag> conditionFlags(const RunConditions& conditions);

/// The conditions as the report and the State carry them: {"start": {...}, "end":
/// {...} or null, "flags": [{"key","title","advice"}...]}.
JsonValue conditionsJson(const RunConditions& conditions);

}  // namespace velto
