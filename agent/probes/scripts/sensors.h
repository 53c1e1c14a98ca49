#pragma once
// The sensor snapshot script: load and current clock averaged over all
// Win32_Processor objects (one per package), and the first ACPI thermal zone
// (MSAcpi_ThermalZoneTemperature in root/wmi, CurrentTemperature in tenths of a
// kelvin). Many desktops expose no zone, or only to administrators: the temperature
// is then 0.0, never an error.

#include <string_view>

namespace velto::scripts {

inline constexpr std::string_view kSensorSnapshot = R"ps(
$load = (Get-CimInstance -ClassName Win32_Processor | Measure-Object -Property LoadPercentage -Average).Average
$mhz = (Get-CimInstance -ClassName Win32_Processor | Measure-Object -Property CurrentClockSpeed -Average).Average
$zone = Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature -ErrorAction SilentlyContinue | Select-Object -First 1
$t = 0.0
if ($zone) { $t = [math]::Round($zone.CurrentTemperature / 10 - 273.15, 1) }
[pscustomobject]@{ load = [math]::Round($load, 1); mhz = $mhz; tempC = $t } | ConvertTo-Json -Compress
)ps";

}  // namespace velto::scripts
