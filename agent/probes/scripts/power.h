#pragma once
// The power script: the first Win32_Battery and the first ACPI thermal zone (read and
// converted as in the sensor snapshot). BatteryStatus 1 means discharging, so the
// machine is on mains power whenever it has no battery or the battery is not
// discharging. status is the numeric BatteryStatus code.

#include <string_view>

#include "probes/scripts/needs_admin.h"

namespace velto::scripts {

inline constexpr auto kPowerText = withNeedsAdminCheck(R"ps(
$battery = Get-CimInstance -ClassName Win32_Battery | Select-Object -First 1
$zone = $null
$tempNeedsAdmin = $false
try {
  $zone = Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature -ErrorAction Stop | Select-Object -First 1
} catch {
  $tempNeedsAdmin = Test-NeedsAdmin $_
}
$t = 0.0
if ($zone) { $t = [math]::Round($zone.CurrentTemperature / 10 - 273.15, 1) }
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

}  // namespace velto::scripts
