#pragma once
// The PowerShell scripts of the Windows health, security and stability collectors,
// kept together so each can be read step by step against the cmdlets it calls.
// Every script runs behind the bridge's preference line (progress records off,
// non-terminating errors silent) and prints exactly one compressed JSON object.
// List members are built with @(...) so ConvertTo-Json writes a JSON list even for
// one item or none; texts come from string interpolation, so dates print in the
// invariant culture (MM/dd/yyyy HH:mm:ss) and enums by name.

#include <string_view>

#include "probes/probe_script.h"
#include "probes/scripts/needs_admin.h"

namespace velto::scripts {

/// Services, startup commands, driver errors, installed applications, hot fixes, the
/// update services, a pending restart and the OS edition, build and boot time.
/// Members in the order of WindowsHealth.
/// Stopped automatic services come twice, as the same first 40: as "Name: DisplayName"
/// texts and, last, with what tells a fault from a stop Windows intends: ExitCode
/// (Win32_Service; 0 = ended normally, 1077 = not started since boot),
/// DelayedAutoStart (Win32_Service, Windows 10 and later; absent before, so false) and
/// whether the service has start triggers (the TriggerInfo subkey of its registry key
/// HKLM:\SYSTEM\CurrentControlSet\Services\<name>, readable without elevation).
inline constexpr std::string_view kWindowsHealth = R"ps(
$stoppedAuto = @(Get-CimInstance Win32_Service -ErrorAction SilentlyContinue |
  Where-Object { $_.StartMode -eq 'Auto' -and $_.State -ne 'Running' } | Select-Object -First 40)
$servicesNotRunning = @($stoppedAuto | ForEach-Object { "$($_.Name): $($_.DisplayName)" })
$startup = @(Get-CimInstance Win32_StartupCommand -ErrorAction SilentlyContinue |
  Select-Object -First 40 | ForEach-Object { "$($_.Name) | $($_.Command) | $($_.Location)" })
$driverProblems = @(Get-CimInstance Win32_PnPEntity -ErrorAction SilentlyContinue |
  Where-Object { $_.ConfigManagerErrorCode -ne 0 } |
  Select-Object -First 40 | ForEach-Object { "$($_.Name) | $($_.DeviceID) | code $($_.ConfigManagerErrorCode)" })
$installed = @(Get-ItemProperty -Path 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*',
    'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*',
    'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*' -ErrorAction SilentlyContinue |
  Where-Object { $_.DisplayName } | Sort-Object DisplayName -Unique)
$recentUpdates = @(Get-HotFix -ErrorAction SilentlyContinue | Sort-Object InstalledOn -Descending |
  Select-Object -First 10 | ForEach-Object { "$($_.HotFixID) $($_.InstalledOn)" })
$updateService = @(Get-Service -Name wuauserv,bits,cryptsvc,trustedinstaller -ErrorAction SilentlyContinue |
  ForEach-Object { "$($_.Name)=$($_.Status)" }) -join ', '
$pendingReboot = (Test-Path 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending') -or
  (Test-Path 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired')
$os = Get-CimInstance Win32_OperatingSystem -ErrorAction SilentlyContinue
[pscustomobject]@{
  servicesNotRunning = $servicesNotRunning
  startup = $startup
  driverProblems = $driverProblems
  installedCount = $installed.Count
  installedSample = @($installed | Select-Object -First 30 | ForEach-Object { "$($_.DisplayName) $($_.DisplayVersion)" })
  recentUpdates = $recentUpdates
  updateService = $updateService
  pendingReboot = $pendingReboot
  edition = $os.Caption
  build = "$($os.Version) $($os.BuildNumber)"
  lastBoot = $os.LastBootUpTime
  stoppedServices = @($stoppedAuto | ForEach-Object {
    [pscustomobject]@{
      name = "$($_.Name)"
      displayName = "$($_.DisplayName)"
      exitCode = $_.ExitCode
      delayedAutoStart = [bool]$_.DelayedAutoStart
      triggerStart = Test-Path -LiteralPath "HKLM:\SYSTEM\CurrentControlSet\Services\$($_.Name)\TriggerInfo"
    }
  })
} | ConvertTo-Json -Depth 6 -Compress
)ps";
inline constexpr ProbeScript kWindowsHealthProbe{"windows-health", kWindowsHealth};

/// Secure Boot, TPM, Defender, firewall profiles, BitLocker, a pending restart, the
/// newest hot fix and the OS build. Each probe that can throw (missing cmdlet, no
/// rights, legacy firmware) runs with -ErrorAction Stop inside try/catch and keeps
/// its default, which is also what a silently failed probe leaves in place; a
/// refusal for lack of rights gives "Unknown (needs administrator)" instead, so a
/// standard user's run never reports Secure Boot "Unsupported" or TPM "Not present".
/// Confirm-SecureBootUEFI throws UnauthorizedAccessException ("Access was denied.")
/// when not elevated and PlatformNotSupportedException on legacy BIOS firmware.
/// Win32_QuickFixEngineering.InstalledOn is a text such as "12/11/2024", so the
/// newest entry is found by its date, not by comparing the texts. Without a hot fix
/// or an operating-system record, those two members keep "Unknown" too.
inline constexpr auto kSecurityText = withNeedsAdminCheck(R"ps(
$secureBoot = 'Unsupported'
try {
  $uefi = Confirm-SecureBootUEFI -ErrorAction Stop
  if ($uefi -eq $true) { $secureBoot = 'On' } elseif ($uefi -eq $false) { $secureBoot = 'Off' }
} catch [System.UnauthorizedAccessException] {
  $secureBoot = $needsAdmin
} catch {
  if (Test-NeedsAdmin $_) { $secureBoot = $needsAdmin } else { $secureBoot = 'Unsupported' }
}
$tpm = 'Not present'
try {
  $t = Get-Tpm -ErrorAction Stop
  if ($t.TpmPresent) { $tpm = "Present, ready=$($t.TpmReady)" }
} catch [System.UnauthorizedAccessException] {
  $tpm = $needsAdmin
} catch {
  if (Test-NeedsAdmin $_) { $tpm = $needsAdmin } else { $tpm = 'Not present' }
}
$defender = 'Unknown'
try {
  $mp = Get-MpComputerStatus -ErrorAction Stop
  if ($mp) { $defender = "Real-time=$($mp.RealTimeProtectionEnabled), antivirus=$($mp.AntivirusEnabled)" }
} catch {
  if (Test-NeedsAdmin $_) { $defender = $needsAdmin } else { $defender = 'Unknown' }
}
$firewall = 'Unknown'
try {
  $profiles = @(Get-NetFirewallProfile -ErrorAction Stop | ForEach-Object { "$($_.Name)=$($_.Enabled)" })
  if ($profiles.Count -gt 0) { $firewall = $profiles -join ', ' }
} catch {
  if (Test-NeedsAdmin $_) { $firewall = $needsAdmin } else { $firewall = 'Unknown' }
}
$bitLocker = 'Unknown'
try {
  $volume = Get-BitLockerVolume -ErrorAction Stop | Select-Object -First 1
  if ($volume) { $bitLocker = "$($volume.ProtectionStatus)" }
} catch {
  if (Test-NeedsAdmin $_) { $bitLocker = $needsAdmin } else { $bitLocker = 'Unknown' }
}
$pendingReboot = (Test-Path 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending') -or
  (Test-Path 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired')
$latestUpdate = 'Unknown'
$latest = Get-CimInstance Win32_QuickFixEngineering -ErrorAction SilentlyContinue |
  Sort-Object { $_.InstalledOn -as [datetime] } -Descending | Select-Object -First 1
if ($latest) { $latestUpdate = "$($latest.HotFixID) $($latest.InstalledOn)" }
$osBuild = 'Unknown'
$os = Get-CimInstance Win32_OperatingSystem -ErrorAction SilentlyContinue
if ($os) { $osBuild = "$($os.Caption) $($os.Version) $($os.BuildNumber)" }
[pscustomobject]@{
  secureBoot = $secureBoot
  tpm = $tpm
  defender = $defender
  firewall = $firewall
  bitLocker = $bitLocker
  pendingReboot = $pendingReboot
  latestUpdate = $latestUpdate
  osBuild = $osBuild
} | ConvertTo-Json -Compress
)ps");
inline constexpr std::string_view kSecurity = kSecurityText.view();
inline constexpr ProbeScript kSecurityProbe{"security", kSecurity};

/// Critical (level 1) and error (level 2) events of the System log over the last
/// seven days: counts by level and by provider (-match is case-insensitive and
/// matches anywhere in the name), and the five noisiest providers. No matching event
/// is a silent empty set, so a quiet week prints zeros and an empty list; the read's
/// errors are kept (-ErrorVariable) so that a log the user may not read (its ACL
/// tightened by policy) says so in accessDenied rather than passing for a quiet week.
/// "The computer has rebooted from a bugcheck" (event 1001) shows the source BugCheck
/// in Event Viewer, but its provider name, which Get-WinEvent reports, is
/// Microsoft-Windows-WER-SystemErrorReporting; both names are matched.
inline constexpr auto kStabilityText = withNeedsAdminCheck(R"ps(
$start = (Get-Date).AddDays(-7)
$readErrors = @()
$events = @(Get-WinEvent -FilterHashtable @{ LogName = 'System'; StartTime = $start; Level = 1,2 } -ErrorAction SilentlyContinue -ErrorVariable readErrors)
[pscustomobject]@{
  criticalEvents = @($events | Where-Object { $_.Level -eq 1 }).Count
  warnings = @($events | Where-Object { $_.Level -eq 2 }).Count
  whea = @($events | Where-Object { $_.ProviderName -match 'WHEA' }).Count
  diskErrors = @($events | Where-Object { $_.ProviderName -match 'disk|Ntfs|storahci' }).Count
  bugChecks = @($events | Where-Object { $_.ProviderName -match 'BugCheck|WER-SystemErrorReporting' }).Count
  topIssues = @($events | Group-Object ProviderName | Sort-Object Count -Descending |
    Select-Object -First 5 | ForEach-Object { "$($_.Name): $($_.Count)" })
  accessDenied = @($readErrors | Where-Object { Test-NeedsAdmin $_ }).Count -gt 0
} | ConvertTo-Json -Depth 3 -Compress
)ps");
inline constexpr std::string_view kStability = kStabilityText.view();
inline constexpr ProbeScript kStabilityProbe{"stability", kStability};

}  // namespace velto::scripts
