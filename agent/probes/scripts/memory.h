#pragma once
// The memory stage's script: free and installed memory in one object, each a whole
// number of megabytes. Win32_OperatingSystem.FreePhysicalMemory is in kilobytes,
// Win32_ComputerSystem.TotalPhysicalMemory in bytes; the installed figure keeps the
// key "ramGb" although it holds megabytes. A class that cannot be read leaves its
// member 0, which the stage takes as unknown.

#include <string_view>

#include "probes/probe_script.h"

namespace velto::scripts {

inline constexpr std::string_view kMemory = R"ps(
$os = Get-CimInstance -ClassName Win32_OperatingSystem
$cs = Get-CimInstance -ClassName Win32_ComputerSystem
[pscustomobject]@{
  availableMb = [math]::Round($os.FreePhysicalMemory / 1KB, 0)
  ramGb = [math]::Round($cs.TotalPhysicalMemory / 1MB, 0)
} | ConvertTo-Json -Compress
)ps";

inline constexpr ProbeScript kMemoryProbe{"memory", kMemory};

}  // namespace velto::scripts
