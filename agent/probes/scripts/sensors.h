#pragma once
// The sensor snapshot script: load and current clock averaged over all
// Win32_Processor objects (one per package), and the first ACPI thermal zone
// (MSAcpi_ThermalZoneTemperature in root/wmi, CurrentTemperature in tenths of a
// kelvin). Many desktops expose no zone, or only to administrators: the temperature
// is then 0.0, never an error, and tempNeedsAdmin tells the second case (the zone
// refused for lack of rights) from the first.

#include <string_view>

#include "probes/scripts/needs_admin.h"

namespace velto::scripts {

inline constexpr auto kSensorSnapshotText = withNeedsAdminCheck(R"ps(
$load = (Get-CimInstance -ClassName Win32_Processor | Measure-Object -Property LoadPercentage -Average).Average
$mhz = (Get-CimInstance -ClassName Win32_Processor | Measure-Object -Property CurrentClockSpeed -Average).Average
$zone = $null
$tempNeedsAdmin = $false
try {
  $zone = Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature -ErrorAction Stop | Select-Object -First 1
} catch {
  $tempNeedsAdmin = Test-NeedsAdmin $_
}
$t = 0.0
if ($zone) { $t = [math]::Round($zone.CurrentTemperature / 10 - 273.15, 1) }
[pscustomobject]@{ load = [math]::Round($load, 1); mhz = $mhz; tempC = $t; tempNeedsAdmin = $tempNeedsAdmin } | ConvertTo-Json -Compress
)ps");
inline constexpr std::string_view kSensorSnapshot = kSensorSnapshotText.view();

}  // namespace velto::scripts
