#pragma once
// The run-conditions script: what the power collector and the agent's own processor
// readings (the background load) do not already give before a run. Free and total
// memory (Win32_OperatingSystem FreePhysicalMemory and TotalVisibleMemorySize, in
// kilobytes), the machine's maker and model (Win32_ComputerSystem, to tell a virtual
// machine), and the active power scheme from `powercfg /getactivescheme`, whose line
// reads "Power Scheme GUID: <guid>  (<name>)" in English and the same GUID and
// parenthesised name in every other language.

#include <string_view>

#include "probes/probe_script.h"

namespace velto::scripts {

inline constexpr std::string_view kRunConditions = R"ps(
$os = Get-CimInstance -ClassName Win32_OperatingSystem
$cs = Get-CimInstance -ClassName Win32_ComputerSystem
$planGuid = $null
$planName = $null
$scheme = (& powercfg.exe /getactivescheme) -join ' '
if ($scheme -match '([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})\s*\((.*)\)') {
  $planGuid = $Matches[1].ToLower()
  $planName = $Matches[2].Trim()
}
[pscustomobject]@{
  freeMemoryMb = [math]::Round($os.FreePhysicalMemory / 1KB, 0)
  totalMemoryMb = [math]::Round($os.TotalVisibleMemorySize / 1KB, 0)
  manufacturer = $cs.Manufacturer
  model = $cs.Model
  powerPlanGuid = $planGuid
  powerPlanName = $planName
} | ConvertTo-Json -Compress
)ps";

inline constexpr ProbeScript kRunConditionsProbe{"run-conditions", kRunConditions};

}  // namespace velto::scripts
