#pragma once
// The one reading of the ACPI thermal zone, shared by the scripts that report a
// temperature (the sensor snapshot and the power script): the first
// MSAcpi_ThermalZoneTemperature in root/wmi, CurrentTemperature in tenths of a
// kelvin. Many desktops expose no zone, or only to administrators: $t is then 0.0,
// never an error, and $tempNeedsAdmin tells the second case (the zone refused for
// lack of rights) from the first.

#include <cstddef>

#include "base/script_text.h"
#include "probes/scripts/needs_admin.h"

namespace velto::scripts {

/// Leaves the temperature in °C (1 decimal) in $t and the refusal in $tempNeedsAdmin.
/// Needs the Test-NeedsAdmin function in front of it.
inline constexpr char kThermalZoneFragment[] = R"ps(
$zone = $null
$tempNeedsAdmin = $false
try {
  $zone = Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature -ErrorAction Stop | Select-Object -First 1
} catch {
  $tempNeedsAdmin = Test-NeedsAdmin $_
}
$t = 0.0
if ($zone) { $t = [math]::Round($zone.CurrentTemperature / 10 - 273.15, 1) })ps";

inline constexpr auto kThermalZoneHead = withNeedsAdminCheck(kThermalZoneFragment);

/// The script `body` behind Test-NeedsAdmin and the thermal-zone reading, as one text.
template <std::size_t N>
consteval auto withThermalZone(const char (&body)[N]) {
  return joinScript(kThermalZoneHead.text, body);
}

}  // namespace velto::scripts
