#pragma once
// The sensor snapshot script: load and current clock averaged over all
// Win32_Processor objects (one per package), and the first ACPI thermal zone as
// thermal_zone.h reads it (0.0 when there is none or it was refused;
// tempNeedsAdmin tells the refusal apart).

#include <string_view>

#include "probes/probe_script.h"
#include "probes/scripts/thermal_zone.h"

namespace velto::scripts {

inline constexpr auto kSensorSnapshotText = withThermalZone(R"ps(
$load = (Get-CimInstance -ClassName Win32_Processor | Measure-Object -Property LoadPercentage -Average).Average
$mhz = (Get-CimInstance -ClassName Win32_Processor | Measure-Object -Property CurrentClockSpeed -Average).Average
[pscustomobject]@{ load = [math]::Round($load, 1); mhz = $mhz; tempC = $t; tempNeedsAdmin = $tempNeedsAdmin } | ConvertTo-Json -Compress
)ps");
inline constexpr std::string_view kSensorSnapshot = kSensorSnapshotText.view();
inline constexpr ProbeScript kSensorSnapshotProbe{"sensors", kSensorSnapshot};

}  // namespace velto::scripts
