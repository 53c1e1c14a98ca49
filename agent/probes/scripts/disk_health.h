#pragma once
// The physical disk script: Get-PhysicalDisk for names, media, bus, health and size,
// and Get-StorageReliabilityCounter for wear (percent of life used), temperature,
// uncorrected read/write errors and power-on hours. The counters fail for some
// disks (USB sticks, RAID members, missing rights); -ErrorAction Stop inside
// try/catch turns that failure into "no counters" (zeros) instead of error text.
// The counters need administrator rights: a refusal sets countersNeedAdmin, so the
// zeros are not shown as a reading. The objects are piped into ConvertTo-Json, so
// one disk prints as a bare object and no disk prints nothing.

#include <string_view>

#include "probes/probe_script.h"
#include "probes/scripts/needs_admin.h"

namespace velto::scripts {

inline constexpr auto kDiskHealthText = withNeedsAdminCheck(R"ps(
$disks = @(Get-PhysicalDisk | ForEach-Object {
  $disk = $_
  $counters = $null
  $countersDenied = $false
  try {
    $counters = $disk | Get-StorageReliabilityCounter -ErrorAction Stop
  } catch [System.UnauthorizedAccessException] {
    $countersDenied = $true
  } catch {
    $countersDenied = Test-NeedsAdmin $_
  }
  [pscustomobject]@{
    name = "$($disk.FriendlyName)"
    media = "$($disk.MediaType)"
    bus = "$($disk.BusType)"
    health = "$($disk.HealthStatus)"
    wear = if ($counters) { $counters.Wear } else { 0 }
    tempC = if ($counters) { $counters.Temperature } else { 0 }
    readErrors = if ($counters) { $counters.ReadErrorsTotal } else { 0 }
    writeErrors = if ($counters) { $counters.WriteErrorsTotal } else { 0 }
    powerOnHours = if ($counters) { $counters.PowerOnHours } else { 0 }
    sizeGb = [math]::Round($disk.Size / 1GB, 1)
    countersNeedAdmin = $countersDenied
  }
})
$disks | ConvertTo-Json -Depth 4 -Compress
)ps");
inline constexpr std::string_view kDiskHealth = kDiskHealthText.view();
inline constexpr ProbeScript kDiskHealthProbe{"disk-health", kDiskHealth};

}  // namespace velto::scripts
