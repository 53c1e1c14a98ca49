#pragma once
// The power script: the first Win32_Battery and the first ACPI thermal zone (read by
// thermal_zone.h, as in the sensor snapshot). BatteryStatus 1 means discharging, so the
// machine is on mains power whenever it has no battery or the battery is not
// discharging. status is the numeric BatteryStatus code.

#include <string_view>

#include "probes/probe_script.h"
#include "probes/scripts/thermal_zone.h"

namespace velto::scripts {

inline constexpr auto kPowerText = withThermalZone(R"ps(
$battery = Get-CimInstance -ClassName Win32_Battery | Select-Object -First 1
[pscustomobject]@{
  batteryPresent = [bool]$battery
  chargePercent = if ($battery) { $battery.EstimatedChargeRemaining } else { 0 }
  status = if ($battery) { $battery.BatteryStatus } else { 0 }
  acOnline = if ($battery) { $battery.BatteryStatus -ne 1 } else { $true }
  tempC = $t
  tempNeedsAdmin = $tempNeedsAdmin
} | ConvertTo-Json -Compress
)ps");
inline constexpr std::string_view kPower = kPowerText.view();
inline constexpr ProbeScript kPowerProbe{"power", kPower};

}  // namespace velto::scripts
