#pragma once
// The audio script: one text per Win32_SoundDevice ("Name [Status]"), then the
// FriendlyName of each present audio endpoint (Get-PnpDevice -Class AudioEndpoint
// -Status OK). -InputObject converts the combined array as a whole, so none or one
// item still prints as a JSON list (piping would print one item as a bare text).

#include <string_view>

#include "probes/probe_script.h"

namespace velto::scripts {

inline constexpr std::string_view kAudio = R"ps(
$sound = @(Get-CimInstance -ClassName Win32_SoundDevice | ForEach-Object { "$($_.Name) [$($_.Status)]" })
$endpoints = @(Get-PnpDevice -Class AudioEndpoint -Status OK | ForEach-Object { "$($_.FriendlyName)" })
ConvertTo-Json -InputObject @($sound + $endpoints) -Compress
)ps";

inline constexpr ProbeScript kAudioProbe{"audio", kAudio};

}  // namespace velto::scripts
