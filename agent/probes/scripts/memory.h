#pragma once
// The two PowerShell queries of the memory stage, each printing one compressed JSON
// object with a whole number of megabytes.

#include <string_view>

namespace velto {

/// Free physical memory: Win32_OperatingSystem.FreePhysicalMemory is in kilobytes.
/// Prints {"availableMb":<MB>}.
inline constexpr std::string_view kAvailableMemoryScript =
    "$os = Get-CimInstance Win32_OperatingSystem; "
    "[pscustomobject]@{ availableMb = [math]::Round($os.FreePhysicalMemory / 1KB, 0) } | ConvertTo-Json -Compress";

/// Installed memory: Win32_ComputerSystem.TotalPhysicalMemory is in bytes. Prints
/// {"ramGb":<MB>}, megabytes despite the key's name.
inline constexpr std::string_view kInstalledMemoryScript =
    "$cs = Get-CimInstance Win32_ComputerSystem; "
    "[pscustomobject]@{ ramGb = [math]::Round($cs.TotalPhysicalMemory / 1MB, 0) } | ConvertTo-Json -Compress";

}  // namespace velto
