#pragma once
// The network adapter script: one object per Get-NetAdapter object, every member
// as text (Status reads Up, Disconnected, ...; LinkSpeed "1 Gbps"; MacAddress
// "A8-5E-45-3C-9B-12"; MediaType "802.3", "Native 802.11"). Piped, so one adapter
// prints as a bare object and none prints nothing.

#include <string_view>

#include "probes/probe_script.h"

namespace velto::scripts {

inline constexpr std::string_view kNetAdapters = R"ps(
Get-NetAdapter | ForEach-Object {
  [pscustomobject]@{
    name = "$($_.Name)"
    desc = "$($_.InterfaceDescription)"
    state = "$($_.Status)"
    speed = "$($_.LinkSpeed)"
    mac = "$($_.MacAddress)"
    type = "$($_.MediaType)"
  }
} | ConvertTo-Json -Depth 3 -Compress
)ps";

inline constexpr ProbeScript kNetAdaptersProbe{"net-adapters", kNetAdapters};

}  // namespace velto::scripts
