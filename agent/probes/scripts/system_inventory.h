#pragma once
// The system inventory script: one object whose members become the report's system
// map. The collector trims this text and appends kSystemInventoryConvert, so the
// object is written as compact JSON deep enough for the lists.
//
// Sources: Win32_OperatingSystem, Win32_ComputerSystem, the first Win32_Processor,
// Win32_BaseBoard, Win32_BIOS, Win32_PhysicalMemory, Win32_VideoController,
// Win32_DiskDrive (Get-CimInstance), Get-NetAdapter, WmiMonitorID in root\wmi and the
// first Win32_Battery. The lists are built with @(...) so that one item or none still
// prints as a JSON list. A monitor's UserFriendlyName is an array of UInt16 character
// codes padded with zeros. Text built by interpolation uses the invariant culture
// (dates as MM/dd/yyyy HH:mm:ss); LastBootUpTime prints as "\/Date(ms)\/".

#include <string_view>

namespace velto::scripts {

/// The probe name of the inventory script.
inline constexpr std::string_view kSystemInventoryName = "system-inventory";

inline constexpr std::string_view kSystemInventory = R"ps(
$os = Get-CimInstance -ClassName Win32_OperatingSystem
$cs = Get-CimInstance -ClassName Win32_ComputerSystem
$cpu = Get-CimInstance -ClassName Win32_Processor | Select-Object -First 1
$board = Get-CimInstance -ClassName Win32_BaseBoard
$bios = Get-CimInstance -ClassName Win32_BIOS
$memory = @(Get-CimInstance -ClassName Win32_PhysicalMemory)
$video = @(Get-CimInstance -ClassName Win32_VideoController)
$drives = @(Get-CimInstance -ClassName Win32_DiskDrive)
$adapters = @(Get-NetAdapter)
$screens = @(Get-CimInstance -Namespace root\wmi -ClassName WmiMonitorID)
$battery = Get-CimInstance -ClassName Win32_Battery | Select-Object -First 1
[pscustomobject]@{
  hostname = $env:COMPUTERNAME
  os = $os.Caption
  version = $os.Version
  build = $os.BuildNumber
  arch = $os.OSArchitecture
  kernel = $os.Version
  cpu = $cpu.Name
  cores = $cpu.NumberOfCores
  threads = $cpu.NumberOfLogicalProcessors
  maxMhz = $cpu.MaxClockSpeed
  socket = $cpu.SocketDesignation
  motherboard = "$($board.Manufacturer) $($board.Product)".Trim()
  bios = "$($bios.Manufacturer) $($bios.SMBIOSBIOSVersion) $($bios.ReleaseDate)".Trim()
  ramGb = [math]::Round($cs.TotalPhysicalMemory / 1GB, 1)
  availableMb = [math]::Round($os.FreePhysicalMemory / 1KB, 0)
  uptime = $os.LastBootUpTime
  ramModules = @($memory | ForEach-Object { "$($_.Manufacturer) $($_.PartNumber) $([math]::Round($_.Capacity / 1GB, 0))GB $($_.Speed)MHz $($_.DeviceLocator)".Trim() })
  gpus = @($video | ForEach-Object { "$($_.Name) | driver $($_.DriverVersion) | $($_.CurrentHorizontalResolution)x$($_.CurrentVerticalResolution) @ $($_.CurrentRefreshRate)Hz".Trim() })
  disks = @($drives | ForEach-Object { "$($_.Model) | $([math]::Round($_.Size / 1GB, 1))GB | $($_.InterfaceType)".Trim() })
  adapters = @($adapters | ForEach-Object { "$($_.Name) | $($_.InterfaceDescription) | $($_.Status) | $($_.LinkSpeed)".Trim() })
  monitors = @($screens | ForEach-Object { -join ($_.UserFriendlyName | Where-Object { $_ -ne 0 } | ForEach-Object { [char]$_ }) })
  battery = if ($battery) { "$($battery.Name) | $($battery.EstimatedChargeRemaining)% | status $($battery.BatteryStatus)".Trim() } else { 'No battery' }
}
)ps";

/// Appended to the trimmed inventory script.
inline constexpr std::string_view kSystemInventoryConvert = " | ConvertTo-Json -Depth 8 -Compress";

}  // namespace velto::scripts
