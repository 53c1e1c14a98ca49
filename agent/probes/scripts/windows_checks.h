#pragma once
// The PowerShell scripts of the Windows health, security and stability collectors,
// kept together so each can be read step by step against the cmdlets it calls.
// Every script runs behind the bridge's preference line (progress records off,
// non-terminating errors silent) and prints exactly one compressed JSON object.
// List members are built with @(...) so ConvertTo-Json writes a JSON list even for
// one item or none; texts come from string interpolation, so dates print in the
// invariant culture (MM/dd/yyyy HH:mm:ss) and enums by name.

#include <string_view>

#include "base/script_text.h"
#include "probes/probe_script.h"
#include "probes/scripts/hot_fixes.h"
#include "probes/scripts/needs_admin.h"

namespace velto::scripts {

/// Services, startup commands, driver errors, installed applications, hot fixes, the
/// update services, a pending restart and the OS edition, build and boot time.
/// Members in the order of WindowsHealth.
/// Stopped automatic services come twice, as the same first 40: as "Name: DisplayName"
/// texts and, last, with what tells a fault from a stop Windows intends: ExitCode
/// (Win32_Service; 0 = ended normally, 1077 = not started since boot, 1066 = see
/// ServiceSpecificExitCode), DelayedAutoStart (Win32_Service, Windows 10 and later;
/// absent before, so false), whether the service has start triggers (the TriggerInfo
/// subkey of its registry key HKLM:\SYSTEM\CurrentControlSet\Services\<name>) and the
/// Type value of that key (0x40 marks a per-user service, 0x80 its per-session copy);
/// the key is readable without elevation. The hot fixes come raw, with the culture's
/// date pattern (scripts/hot_fixes.h); the agent picks the ten newest.
inline constexpr auto kWindowsHealthText = joinScript(kHotFixesFragment, R"ps(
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
  updateService = $updateService
  pendingReboot = $pendingReboot
  edition = $os.Caption
  build = "$($os.Version) $($os.BuildNumber)"
  lastBoot = $os.LastBootUpTime
  stoppedServices = @($stoppedAuto | ForEach-Object {
    $key = "HKLM:\SYSTEM\CurrentControlSet\Services\$($_.Name)"
    [pscustomobject]@{
      name = "$($_.Name)"
      displayName = "$($_.DisplayName)"
      exitCode = $_.ExitCode
      delayedAutoStart = [bool]$_.DelayedAutoStart
      triggerStart = Test-Path -LiteralPath "$key\TriggerInfo"
      serviceType = (Get-ItemProperty -LiteralPath $key -Name Type -ErrorAction SilentlyContinue).Type
      specificExitCode = $_.ServiceSpecificExitCode
    }
  })
  hotFixes = $hotFixes
  dateFormat = $dateFormat
} | ConvertTo-Json -Depth 6 -Compress
)ps");
inline constexpr std::string_view kWindowsHealth = kWindowsHealthText.view();
inline constexpr ProbeScript kWindowsHealthProbe{"windows-health", kWindowsHealth};

/// Secure Boot, TPM, Defender, the security products registered with Windows, the
/// firewall profiles, BitLocker, a pending restart, the hot fixes and the OS build.
/// The script gathers raw facts and says how each failed probe failed; the agent
/// words and judges them (probes/windows_collectors.cpp), so that a fact is definite
/// only where Windows said so. Sources, each readable by a standard user unless noted:
///  - Secure Boot: UEFISecureBootEnabled under the key
///    HKLM:\SYSTEM\CurrentControlSet\Control\SecureBoot\State (1 on, 0 off),
///    PEFirmwareType under HKLM:\SYSTEM\CurrentControlSet\Control (1 BIOS, 2 UEFI),
///    and Confirm-SecureBootUEFI (administrators; PlatformNotSupportedException
///    on firmware without Secure Boot);
///  - TPM: Get-Tpm (administrators) and the PnP device with the hardware or compatible
///    id ACPI\MSFT0101 (TPM 2.0) or ACPI\PNP0C31 (TPM 1.2) in the SecurityDevices class;
///  - Defender: Get-MpComputerStatus, with AMRunningMode (Normal, Passive Mode, SxS
///    Passive Mode, EDR Block Mode);
///  - registered antivirus and firewall products: AntiVirusProduct and FirewallProduct
///    in root/SecurityCenter2 (absent on Server editions), productState as a number;
///  - firewall profiles as in force: Get-NetFirewallProfile -PolicyStore ActiveStore;
///  - BitLocker of the system drive ($env:SystemDrive): Get-BitLockerVolume
///    (administrators).
/// Get-VeltoFailure names a failure: needsAdmin (a refusal, as Test-NeedsAdmin tells),
/// notSupported (PlatformNotSupportedException), noCommand (the cmdlet is missing), or
/// the HRESULT as 0xXXXXXXXX (the one the message quotes, else the innermost one).
inline constexpr auto kSecurityHead = withNeedsAdminCheck(kHotFixesFragment);
inline constexpr auto kSecurityText = joinScript(kSecurityHead.text, R"ps(
function Get-VeltoFailure($record) {
  if (Test-NeedsAdmin $record) { return 'needsAdmin' }
  $code = 0
  for ($e = $record.Exception; $e; $e = $e.InnerException) {
    if ($e -is [System.PlatformNotSupportedException]) { return 'notSupported' }
    if ($e -is [System.Management.Automation.CommandNotFoundException]) { return 'noCommand' }
    if ($e.HResult) { $code = $e.HResult }
  }
  if ("$($record.Exception.Message)" -match '0x[0-9A-Fa-f]{8}') { return $Matches[0].ToUpper().Replace('0X', '0x') }
  return ('0x{0:X8}' -f $code)
}
$secureBootState = Get-ItemProperty -LiteralPath 'HKLM:\SYSTEM\CurrentControlSet\Control\SecureBoot\State' -ErrorAction SilentlyContinue
$control = Get-ItemProperty -LiteralPath 'HKLM:\SYSTEM\CurrentControlSet\Control' -ErrorAction SilentlyContinue
$secureBootConfirm = $null
$secureBootError = ''
try {
  $uefi = Confirm-SecureBootUEFI -ErrorAction Stop
  if ($uefi -is [bool]) { $secureBootConfirm = $uefi }
} catch {
  $secureBootError = Get-VeltoFailure $_
}
$tpmPresent = $null
$tpmReady = $null
$tpmError = ''
try {
  $t = Get-Tpm -ErrorAction Stop
  if ($t) { $tpmPresent = [bool]$t.TpmPresent; $tpmReady = [bool]$t.TpmReady }
} catch {
  $tpmError = Get-VeltoFailure $_
}
$tpmDevice = $null
try {
  $tpmDevice = @(Get-CimInstance -ClassName Win32_PnPEntity -Filter "PNPClass = 'SecurityDevices'" -ErrorAction Stop |
    Where-Object { (@($_.HardwareID) + @($_.CompatibleID)) -match '^ACPI\\(MSFT0101|PNP0C31)' }).Count -gt 0
} catch { }
$defenderRealTime = $null
$defenderAntivirus = $null
$defenderMode = ''
$defenderError = ''
try {
  $mp = Get-MpComputerStatus -ErrorAction Stop
  if ($mp) {
    $defenderRealTime = [bool]$mp.RealTimeProtectionEnabled
    $defenderAntivirus = [bool]$mp.AntivirusEnabled
    $defenderMode = "$($mp.AMRunningMode)"
  }
} catch {
  $defenderError = Get-VeltoFailure $_
}
$securityCenter = $false
$antivirusProducts = @()
$firewallProducts = @()
try {
  $antivirusProducts = @(Get-CimInstance -Namespace root/SecurityCenter2 -ClassName AntiVirusProduct -ErrorAction Stop |
    ForEach-Object { [pscustomobject]@{ name = "$($_.displayName)"; state = $_.productState } })
  $securityCenter = $true
  $firewallProducts = @(Get-CimInstance -Namespace root/SecurityCenter2 -ClassName FirewallProduct -ErrorAction Stop |
    ForEach-Object { [pscustomobject]@{ name = "$($_.displayName)"; state = $_.productState } })
} catch { }
$firewallProfiles = @()
$firewallError = ''
try {
  $firewallProfiles = @(Get-NetFirewallProfile -PolicyStore ActiveStore -ErrorAction Stop |
    ForEach-Object { [pscustomobject]@{ name = "$($_.Name)"; enabled = "$($_.Enabled)" } })
} catch {
  $firewallError = Get-VeltoFailure $_
}
$bitLocker = ''
$bitLockerError = ''
try {
  $volume = Get-BitLockerVolume -MountPoint $env:SystemDrive -ErrorAction Stop
  if ($volume) { $bitLocker = "$($volume.ProtectionStatus)" }
} catch {
  $bitLockerError = Get-VeltoFailure $_
}
$pendingReboot = (Test-Path 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending') -or
  (Test-Path 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired')
$osBuild = $null
$os = Get-CimInstance Win32_OperatingSystem -ErrorAction SilentlyContinue
if ($os) { $osBuild = "$($os.Caption) $($os.Version) $($os.BuildNumber)" }
[pscustomobject]@{
  secureBootEnabled = $secureBootState.UEFISecureBootEnabled
  firmwareType = $control.PEFirmwareType
  secureBootConfirm = $secureBootConfirm
  secureBootError = $secureBootError
  tpmPresent = $tpmPresent
  tpmReady = $tpmReady
  tpmError = $tpmError
  tpmDevice = $tpmDevice
  defenderRealTime = $defenderRealTime
  defenderAntivirus = $defenderAntivirus
  defenderMode = $defenderMode
  defenderError = $defenderError
  securityCenter = $securityCenter
  antivirusProducts = $antivirusProducts
  firewallProducts = $firewallProducts
  firewallProfiles = $firewallProfiles
  firewallError = $firewallError
  bitLocker = $bitLocker
  bitLockerError = $bitLockerError
  pendingReboot = $pendingReboot
  hotFixes = $hotFixes
  dateFormat = $dateFormat
  osBuild = $osBuild
} | ConvertTo-Json -Depth 4 -Compress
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
