#pragma once
// The graphics stage's adapter script: the first Win32_VideoController as one
// compressed JSON object. AdapterRAM is a UInt32, so cards with 4 GiB or more read
// 4095 MiB. With no controller, every member is empty, memoryMb 0, resolution "x"
// and refreshHz null.

#include <string_view>

#include "probes/probe_script.h"

namespace velto::scripts {

inline constexpr std::string_view kVideoController =
    "$v = Get-CimInstance Win32_VideoController | Select-Object -First 1; "
    "[pscustomobject]@{"
    "name = [string]$v.Name; "
    "vendor = [string]$v.AdapterCompatibility; "
    "driver = [string]$v.DriverVersion; "
    "memoryMb = [math]::Round($v.AdapterRAM / 1MB, 0); "
    "resolution = \"$($v.CurrentHorizontalResolution)x$($v.CurrentVerticalResolution)\"; "
    "refreshHz = $v.CurrentRefreshRate"
    "} | ConvertTo-Json -Compress";

inline constexpr ProbeScript kVideoControllerProbe{"video-controller", kVideoController};

}  // namespace velto::scripts
