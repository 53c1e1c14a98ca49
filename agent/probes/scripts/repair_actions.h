#pragma once
// The scripts of the repair action catalogue (remote/repair_catalogue.cpp), written
// out in full so a reader can compare each with the Windows tools and cmdlets it
// drives. Each runs as it is, with no preamble and no parameters: jobs carry only an
// action id.

#include <string_view>

#include "base/script_text.h"

namespace velto::scripts {

// sfc.exe: 0 = no violations, 1 = violations repaired; anything else is a failure.
inline constexpr std::string_view kSfcScan = R"ps(& sfc.exe /scannow
$code = $LASTEXITCODE
if ($code -eq 0 -or $code -eq 1) { exit 0 }
Write-Output "SFC exited with $code; it could not repair every damaged file."
exit $code)ps";

inline constexpr std::string_view kDnsFlush = R"ps(& ipconfig.exe /flushdns
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
& ipconfig.exe /registerdns
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
Write-Output 'DNS cache flushed and adapter registration requested.')ps";

// The online read-only scan; a non-zero chkdsk exit ends PowerShell with exit code 1.
inline constexpr std::string_view kCheckDisk = R"ps(& chkdsk.exe "$env:SystemDrive" /scan)ps";

inline constexpr std::string_view kRepairWmi = R"ps(& winmgmt.exe /verifyrepository
$first = $LASTEXITCODE
if ($first -ne 0) {
  & winmgmt.exe /salvagerepository
  Write-Output "Salvage exit code: $LASTEXITCODE"
}
& winmgmt.exe /verifyrepository
$final = $LASTEXITCODE
if ($final -ne 0) {
  Write-Output "The WMI repository is still not consistent (exit $final)."
  exit $final
})ps";

inline constexpr std::string_view kResetProxy = R"ps(& netsh.exe winhttp reset proxy
& netsh.exe winhttp show proxy)ps";

// Deleting a tree without ever passing through a link, for the scripts that delete
// files in folders other users can write to (a temp folder, the spool folder).
// Windows PowerShell 5.1's Remove-Item -Recurse follows directory junctions and
// symbolic links, so an elevated clean-up would delete whatever a planted link points
// at; and Remove-Item without -Recurse on a directory that has children asks to
// recurse, so it is not used at all. The tree is walked here instead, one level at a
// time (Get-ChildItem without -Recurse):
//  - an entry with the ReparsePoint attribute (junction, symbolic link to a directory
//    or a file, mount point, any other reparse tag) is skipped: neither entered nor
//    deleted, at every depth;
//  - a directory is listed only after [IO.File]::GetAttributes (GetFileAttributesW,
//    which reports a link itself, not its target) shows that it is still no link, which
//    narrows the time in which it could be swapped for one;
//  - files go with [IO.File]::Delete (DeleteFileW: never recursive, fails on a
//    directory, and removes a link, not its target), after their read-only attribute
//    is cleared; emptied directories with [IO.Directory]::Delete($path, $false)
//    (RemoveDirectoryW: fails when not empty, and removes a link, not its target).
// Every failure is ignored, like -ErrorAction SilentlyContinue: what is in use or
// denied stays.
inline constexpr char kRemoveWithoutFollowingLinks[] = R"ps(function Test-VeltoLink([string]$path) {
  try { return [bool]([IO.File]::GetAttributes($path) -band [IO.FileAttributes]::ReparsePoint) } catch { return $true }
}
function Clear-VeltoDirectory([string]$path) {
  if (Test-VeltoLink $path) { return }
  foreach ($item in @(Get-ChildItem -LiteralPath $path -Force -ErrorAction SilentlyContinue)) { Remove-VeltoEntry $item }
}
function Remove-VeltoEntry($item) {
  if ($item.Attributes -band [IO.FileAttributes]::ReparsePoint) { return }
  if ($item.PSIsContainer) {
    Clear-VeltoDirectory $item.FullName
    try { [IO.Directory]::Delete($item.FullName, $false) } catch { }
  } else {
    try {
      if ($item.Attributes -band [IO.FileAttributes]::ReadOnly) { $item.IsReadOnly = $false }
      [IO.File]::Delete($item.FullName)
    } catch { }
  }
}
)ps";

// Entries of the two temp folders last written more than a day ago; an old folder
// goes with all its contents, links inside it excepted.
inline constexpr auto kTempCleanupText = joinScript(kRemoveWithoutFollowingLinks, R"ps($cutoff = (Get-Date).AddDays(-1)
foreach ($dir in @($env:TEMP, (Join-Path $env:SystemRoot 'Temp'))) {
  if ($dir -and (Test-Path -LiteralPath $dir) -and -not (Test-VeltoLink $dir)) {
    Get-ChildItem -LiteralPath $dir -Force -ErrorAction SilentlyContinue |
      Where-Object { $_.LastWriteTime -lt $cutoff } |
      ForEach-Object { Remove-VeltoEntry $_ }
  }
}
Write-Output 'Temporary files older than one day were removed where permitted.')ps");
inline constexpr std::string_view kTempCleanup = kTempCleanupText.view();

inline constexpr std::string_view kStartupAudit = R"ps(Write-Output 'Startup commands:'
Get-CimInstance Win32_StartupCommand -ErrorAction SilentlyContinue | Format-List Name, Command, Location, User
Write-Output 'Automatic services:'
Get-CimInstance Win32_Service | Where-Object { $_.StartMode -eq 'Auto' } | Select-Object -First 60 |
  Format-Table -AutoSize Name, DisplayName, State)ps";

// Get-NetFirewallProfile's Enabled is a GpoBoolean (True, False, NotConfigured).
inline constexpr std::string_view kResetFirewall = R"ps(& netsh.exe advfirewall reset
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
$profiles = @(Get-NetFirewallProfile -ErrorAction Stop)
$profiles | Format-Table Name, Enabled
$disabled = @($profiles | Where-Object { [string]$_.Enabled -ne 'True' } | ForEach-Object { $_.Name })
if ($disabled.Count -gt 0) {
  Write-Output ('Firewall profiles still disabled: ' + ($disabled -join ', '))
  exit 1
})ps";

inline constexpr std::string_view kServiceRepair = R"ps($startup = [ordered]@{
  wuauserv = 'Manual'; bits = 'Manual'; cryptSvc = 'Automatic'
  TrustedInstaller = 'Manual'; Dnscache = 'Automatic'; Spooler = 'Automatic'
}
foreach ($name in @($startup.Keys)) {
  Set-Service -Name $name -StartupType $startup[$name] -ErrorAction SilentlyContinue
  Start-Service -Name $name -ErrorAction SilentlyContinue
}
Get-Service -Name @($startup.Keys) -ErrorAction SilentlyContinue | Format-Table -AutoSize
$notRunning = @(foreach ($name in 'cryptSvc', 'Dnscache', 'Spooler') {
  $svc = Get-Service -Name $name -ErrorAction SilentlyContinue
  if (-not $svc -or $svc.Status -ne 'Running') { $name }
})
if ($notRunning.Count -gt 0) {
  Write-Output ('Services still not running: ' + ($notRunning -join ', '))
  exit 1
})ps";

inline constexpr std::string_view kDefenderQuickScan = R"ps(Start-MpScan -ScanType QuickScan
Get-MpComputerStatus | Format-List AntivirusEnabled, RealTimeProtectionEnabled, QuickScanStartTime, QuickScanEndTime)ps";

// 3010 means success with a restart pending.
inline constexpr std::string_view kDismRestoreHealth = R"ps($text = & DISM.exe /Online /Cleanup-Image /RestoreHealth 2>&1 | Out-String
$code = $LASTEXITCODE
Write-Output $text
if ($code -ne 0 -and $code -ne 3010) { exit $code })ps";

inline constexpr std::string_view kNetworkStackReset = R"ps(& netsh.exe winsock reset
& netsh.exe int ip reset
& ipconfig.exe /flushdns)ps";

inline constexpr std::string_view kRepairTimeService = R"ps(Set-Service -Name w32time -StartupType Automatic -ErrorAction SilentlyContinue
Start-Service -Name w32time -ErrorAction SilentlyContinue
& w32tm.exe /resync /force
$sync = $LASTEXITCODE
& w32tm.exe /query /status
$svc = Get-Service -Name w32time -ErrorAction SilentlyContinue
if (-not $svc -or $svc.Status -ne 'Running') {
  Write-Output 'The Windows Time service is not running.'
  exit 1
}
if ($sync -ne 0) {
  Write-Output "Time resynchronisation failed with exit code $sync."
  exit $sync
})ps";

// wsreset.exe is a GUI program: PowerShell does not wait for it.
inline constexpr std::string_view kWindowsStoreReset = R"ps(& wsreset.exe -i)ps";

// 381b4222-f694-41f0-9685-ff5bb260df2e is the Balanced scheme's GUID.
inline constexpr std::string_view kPowerPlanBalanced = R"ps(& powercfg.exe /setactive SCHEME_BALANCED
if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }
$active = & powercfg.exe /getactivescheme | Out-String
Write-Output $active
if ($active -notmatch '381b4222-f694-41f0-9685-ff5bb260df2e') {
  Write-Output 'The Balanced power plan is not active.'
  exit 1
})ps";

// The queued jobs under spool\PRINTERS go, the folder itself stays; walked like the
// temp folders, so a link placed there is not followed.
inline constexpr auto kPrintSpoolerResetText = joinScript(kRemoveWithoutFollowingLinks, R"ps(Stop-Service -Name Spooler -Force -ErrorAction SilentlyContinue
Clear-VeltoDirectory (Join-Path $env:SystemRoot 'System32\spool\PRINTERS')
Start-Service -Name Spooler -ErrorAction SilentlyContinue
$svc = Get-Service -Name Spooler -ErrorAction Stop
$svc | Format-List
if ($svc.Status -ne 'Running') {
  Write-Output 'The print spooler did not start.'
  exit 1
})ps");
inline constexpr std::string_view kPrintSpoolerReset = kPrintSpoolerResetText.view();

inline constexpr std::string_view kRepairAudioService = R"ps($names = 'Audiosrv', 'AudioEndpointBuilder'
foreach ($name in $names) {
  Set-Service -Name $name -StartupType Automatic -ErrorAction SilentlyContinue
  Start-Service -Name $name -ErrorAction SilentlyContinue
}
Get-Service -Name $names -ErrorAction SilentlyContinue | Format-Table -AutoSize
$notRunning = @(foreach ($name in $names) {
  $svc = Get-Service -Name $name -ErrorAction SilentlyContinue
  if (-not $svc -or $svc.Status -ne 'Running') { $name }
})
if ($notRunning.Count -gt 0) {
  Write-Output ('Audio services still not running: ' + ($notRunning -join ', '))
  exit 1
})ps";

inline constexpr std::string_view kStorageHealthAudit = R"ps(Get-PhysicalDisk -ErrorAction SilentlyContinue |
  Select-Object FriendlyName, MediaType, HealthStatus, OperationalStatus,
    @{ Name = 'SizeGB'; Expression = { [math]::Round($_.Size / 1GB, 1) } } |
  Format-Table -AutoSize
Get-Volume -ErrorAction SilentlyContinue |
  Select-Object DriveLetter, FileSystemLabel, FileSystem, HealthStatus,
    @{ Name = 'FreeGB'; Expression = { [math]::Round($_.SizeRemaining / 1GB, 1) } },
    @{ Name = 'SizeGB'; Expression = { [math]::Round($_.Size / 1GB, 1) } } |
  Format-Table -AutoSize)ps";

// The two caches are renamed, not deleted, so they can be restored by hand.
inline constexpr std::string_view kWindowsUpdateReset = R"ps(foreach ($name in 'wuauserv', 'cryptSvc', 'bits', 'msiserver') {
  Stop-Service -Name $name -Force -ErrorAction SilentlyContinue
}
$stamp = Get-Date -Format 'yyyyMMddHHmmss'
foreach ($path in @((Join-Path $env:SystemRoot 'SoftwareDistribution'), (Join-Path $env:SystemRoot 'System32\catroot2'))) {
  if (Test-Path -LiteralPath $path) {
    try {
      Rename-Item -LiteralPath $path -NewName ((Split-Path -Path $path -Leaf) + '.velto-' + $stamp) -ErrorAction Stop
      Write-Output "Renamed $path"
    } catch {
      Write-Output ("Could not rename $path : " + $_.Exception.Message)
    }
  }
}
foreach ($name in 'cryptSvc', 'bits', 'wuauserv', 'msiserver') {
  Set-Service -Name $name -StartupType Manual -ErrorAction SilentlyContinue
  Start-Service -Name $name -ErrorAction SilentlyContinue
}
Get-Service -Name 'wuauserv', 'bits', 'cryptSvc', 'msiserver' -ErrorAction SilentlyContinue | Format-Table -AutoSize)ps";

inline constexpr std::string_view kAudioEndpointAudit = R"ps(Get-CimInstance Win32_SoundDevice | Format-List Name, Manufacturer, Status, StatusInfo
Get-Service -Name 'Audiosrv', 'AudioEndpointBuilder' | Format-Table Name, Status, StartType)ps";

// Exit codes: 0 a restore point was created (or one from the last five minutes
// exists), 2 disabled by policy, 3 System Restore could not be enabled, 4 no new
// restore point. Get-ComputerRestorePoint gives CreationTime as WMI text, the CIM
// fall-back as a DateTime; both are compared as DateTime.
inline constexpr std::string_view kCreateRestorePoint = R"ps($ErrorActionPreference = 'Stop'
$started = Get-Date
$policy = Get-ItemProperty -Path 'HKLM:\SOFTWARE\Policies\Microsoft\Windows NT\SystemRestore' -ErrorAction SilentlyContinue
$disableSR = $null
$disableConfig = $null
if ($policy) {
  $disableSR = $policy.DisableSR
  $disableConfig = $policy.DisableConfig
}
if ($disableSR -eq 1 -or $disableConfig -eq 1) {
  Write-Output "System Restore is disabled by policy (DisableSR=$disableSR DisableConfig=$disableConfig)."
  exit 2
}
function Get-VeltoRestorePoints {
  try { return @(Get-ComputerRestorePoint) } catch {}
  try {
    return @(Get-CimInstance -Namespace root/default -ClassName SystemRestore | Select-Object SequenceNumber, CreationTime)
  } catch {}
  return @()
}
function ConvertTo-VeltoDate($value) {
  if ($value -is [datetime]) { return $value }
  try { return [Management.ManagementDateTimeConverter]::ToDateTime([string]$value) } catch { return [datetime]::MinValue }
}
$before = @(Get-VeltoRestorePoints | Sort-Object { [int]$_.SequenceNumber })
$beforeSequence = 0
if ($before.Count -gt 0) { $beforeSequence = [int]$before[-1].SequenceNumber }
try {
  Enable-ComputerRestore -Drive "$env:SystemDrive\"
  Write-Output "System Restore enabled for $env:SystemDrive"
} catch {
  Write-Output ('Enable-ComputerRestore failed: ' + $_.Exception.Message)
  exit 3
}
foreach ($name in 'VSS', 'SDRSVC') {
  try {
    $svc = Get-Service -Name $name
    if ($svc.StartType -eq 'Disabled') { Set-Service -Name $name -StartupType Manual }
    if ($svc.Status -ne 'Running') { Start-Service -Name $name }
  } catch {
    Write-Output ("Service ${name}: " + $_.Exception.Message)
  }
}
$frequencyKey = 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore'
$oldFrequency = $null
try { $oldFrequency = (Get-ItemProperty -Path $frequencyKey -Name SystemRestorePointCreationFrequency).SystemRestorePointCreationFrequency } catch {}
try {
  New-ItemProperty -Path $frequencyKey -Name SystemRestorePointCreationFrequency -PropertyType DWord -Value 0 -Force | Out-Null
  $checkpointError = $null
  try {
    Checkpoint-Computer -Description 'Velto PC Repair' -RestorePointType MODIFY_SETTINGS
  } catch {
    $checkpointError = $_.Exception.Message
    Write-Output ('Checkpoint-Computer: ' + $checkpointError)
  }
  $deadline = (Get-Date).AddSeconds(30)
  $created = $null
  do {
    Start-Sleep -Milliseconds 500
    $points = @(Get-VeltoRestorePoints | Sort-Object { [int]$_.SequenceNumber })
    $created = $points | Where-Object { [int]$_.SequenceNumber -gt $beforeSequence } | Select-Object -Last 1
  } until ($created -or (Get-Date) -gt $deadline)
  if ($created) {
    Write-Output "Restore point created: sequence $($created.SequenceNumber) at $($created.CreationTime)"
    exit 0
  }
  $latest = @(Get-VeltoRestorePoints | Sort-Object { ConvertTo-VeltoDate $_.CreationTime } -Descending | Select-Object -First 1)
  if ($latest.Count -gt 0 -and (ConvertTo-VeltoDate $latest[0].CreationTime) -ge $started.AddMinutes(-5)) {
    Write-Output "Restore point available: $($latest[0].CreationTime)"
    exit 0
  }
  Write-Output 'No new restore point was created.'
  if ($checkpointError) { Write-Output ('Checkpoint error: ' + $checkpointError) }
  exit 4
} finally {
  try {
    if ($null -eq $oldFrequency) {
      Remove-ItemProperty -Path $frequencyKey -Name SystemRestorePointCreationFrequency -ErrorAction SilentlyContinue
    } else {
      Set-ItemProperty -Path $frequencyKey -Name SystemRestorePointCreationFrequency -Value $oldFrequency
    }
  } catch {}
})ps";

inline constexpr std::string_view kGraphicsDriverAudit = R"ps(Get-CimInstance Win32_VideoController |
  Format-List Name, DriverVersion, DriverDate, Status, VideoModeDescription, AdapterRAM
Get-CimInstance Win32_DesktopMonitor | Format-Table Name, ScreenWidth, ScreenHeight, Status)ps";

inline constexpr std::string_view kRepairWindowsSearch = R"ps(Set-Service -Name WSearch -StartupType Automatic -ErrorAction SilentlyContinue
Restart-Service -Name WSearch -Force -ErrorAction SilentlyContinue
$svc = Get-Service -Name WSearch -ErrorAction SilentlyContinue
$svc | Format-List
if (-not $svc -or $svc.Status -ne 'Running') {
  Write-Output 'Windows Search is not running.'
  exit 1
})ps";

inline constexpr std::string_view kRepairBluetoothService = R"ps(Set-Service -Name bthserv -StartupType Manual -ErrorAction SilentlyContinue
Start-Service -Name bthserv -ErrorAction SilentlyContinue
$svc = Get-Service -Name bthserv -ErrorAction SilentlyContinue
$svc | Format-List
if (-not $svc -or $svc.Status -ne 'Running') {
  Write-Output 'The Bluetooth support service is not running.'
  exit 1
})ps";

}  // namespace velto::scripts
