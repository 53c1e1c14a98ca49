#pragma once
// The graphics stage's adapter query.

namespace velto {

/// The PowerShell script that reads GPUInfo as one compressed JSON object.
// Win32_VideoController, the first controller only. AdapterRAM is a UInt32, so
// cards with 4 GiB or more read 4095 MiB. With no controller, every member is
// empty, memoryMb 0, resolution "x" and refreshHz null.
inline constexpr char kVideoControllerQuery[] =
    "$v = Get-CimInstance Win32_VideoController | Select-Object -First 1; "
    "[pscustomobject]@{"
    "name = [string]$v.Name; "
    "vendor = [string]$v.AdapterCompatibility; "
    "driver = [string]$v.DriverVersion; "
    "memoryMb = [math]::Round($v.AdapterRAM / 1MB, 0); "
    "resolution = \"$($v.CurrentHorizontalResolution)x$($v.CurrentVerticalResolution)\"; "
    "refreshHz = $v.CurrentRefreshRate"
    "} | ConvertTo-Json -Compress";

}  // namespace velto
