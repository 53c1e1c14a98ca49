#pragma once
// The run-conditions script: what the power collector does not already read before
// a run. Free and total memory (Win32_OperatingSystem FreePhysicalMemory and
// TotalVisibleMemorySize, in kilobytes), the machine's maker and model
// (Win32_ComputerSystem, to tell a virtual machine), the processor load sampled three
// times half a second apart (Win32_Processor LoadPercentage averaged over the
// packages, as the sensor snapshot reads it), and the active power scheme from
// `powercfg /getactivescheme`, whose line reads "Power Scheme GUID: <guid>  (<name>)"
// in English and the same GUID and parenthesised name in every other language.
// loadSamples is built with @(...) so it stays a list.

#include <string_view>

#include "probes/probe_script.h"

namespace velto::scripts {

inline constexpr std::string_view kRunConditions = R"ps(
$os = Get-CimInstance -ClassName Win32_OperatingSystem
$cs = Get-CimInstance -ClassName Win32_ComputerSystem
$loads = @()
for ($i = 0; $i -lt 3; $i++) {
  if ($i -gt 0) { Start-Sleep -Milliseconds 500 }
  $loads += [math]::Round((Get-CimInstance -ClassName Win32_Processor | Measure-Object -Property LoadPercentage -Average).Average, 1)
}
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
  loadSamples = @($loads)
  powerPlanGuid = $planGuid
  powerPlanName = $planName
} | ConvertTo-Json -Compress
)ps";

inline constexpr ProbeScript kRunConditionsProbe{"run-conditions", kRunConditions};

}  // namespace velto::scripts
