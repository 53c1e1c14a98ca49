#pragma once
// The display script: the current mode of the first Win32_VideoController and the
// friendly names of all monitors (WmiMonitorID in root\wmi, UserFriendlyName as
// UInt16 character codes padded with zeros), joined with " | " into one text.

#include <string_view>

#include "probes/probe_script.h"

namespace velto::scripts {

inline constexpr std::string_view kDisplay = R"ps(
$vc = Get-CimInstance -ClassName Win32_VideoController | Select-Object -First 1
$names = @(Get-CimInstance -Namespace root\wmi -ClassName WmiMonitorID | ForEach-Object { -join ($_.UserFriendlyName | Where-Object { $_ -ne 0 } | ForEach-Object { [char]$_ }) })
[pscustomobject]@{
  width = $vc.CurrentHorizontalResolution
  height = $vc.CurrentVerticalResolution
  refreshHz = $vc.CurrentRefreshRate
  colorDepth = $vc.CurrentBitsPerPixel
  monitors = $names -join ' | '
} | ConvertTo-Json -Compress
)ps";

inline constexpr ProbeScript kDisplayProbe{"display", kDisplay};

}  // namespace velto::scripts
