#pragma once
// Collectors of the operating system's state rather than its hardware: upkeep
// (services, startup entries, drivers, applications, updates), protection posture
// and the System event log of the last week. Each runs one PowerShell script (see
// scripts/windows_checks.h) through psJSON and never fails loudly: a failed script becomes
// the fallback documented on each function. They keep no state and may be called
// from any thread; each blocks for at most the script limit it is given.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_decode.h"
#include "probes/command_output.h"
#include "probes/hot_fixes.h"
#include "probes/probe_limits.h"

namespace velto {

/// One stopped automatic service as Win32_Service and the registry describe it.
/// Windows stops some automatic services by design: delayed-start ones before their
/// delay has passed or once idle, trigger-start ones until their trigger fires, any
/// that ended normally (exit code 0), and per-user service templates, which never
/// run themselves (only their per-session copies "<name>_<LUID>" do).
struct StoppedService {
  std::string name;         // Win32_Service.Name, e.g. "Spooler"
  std::string displayName;  // Win32_Service.DisplayName
  std::int64_t exitCode = 0;       // Win32_Service.ExitCode (a Win32 error code; 1077 = never started)
  bool delayedAutoStart = false;   // Win32_Service.DelayedAutoStart
  bool triggerStart = false;       // the service's registry key has a TriggerInfo subkey
  std::int64_t serviceType = 0;    // the Type value of its registry key (0 when unread)
  std::int64_t specificExitCode = 0;  // Win32_Service.ServiceSpecificExitCode, meant when exitCode is 1066
};
void decodeFields(FieldReader& r, StoppedService& s);

/// SERVICE_USER_SERVICE: a per-user service, the template or (with
/// kServiceUserInstance) one of its per-session copies.
inline constexpr std::int64_t kServiceUserService = 0x40;
inline constexpr std::int64_t kServiceUserInstance = 0x80;
/// ERROR_SERVICE_SPECIFIC_ERROR, ERROR_SERVICE_NEVER_STARTED.
inline constexpr std::int64_t kExitServiceSpecific = 1066;
inline constexpr std::int64_t kExitNeverStarted = 1077;

/// Whether the service is a per-user template, which never runs itself.
bool isUserServiceTemplate(const StoppedService& s);

/// The Windows health reply. Lists hold at most 40 entries (30 for installedSample),
/// capped by the script.
struct WindowsHealth {
  std::vector<std::string> servicesNotRunning;  // automatic services not running: "Name: DisplayName"
  std::vector<std::string> startup;             // "Name | Command | Location"
  std::vector<std::string> driverProblems;      // "Name | DeviceID | code N"
  std::int64_t installedCount = 0;              // distinct installed application names
  std::vector<std::string> installedSample;     // first 30 by name: "DisplayName DisplayVersion"
  std::vector<std::string> recentUpdates;       // 10 newest hot fixes: "KB... MM/dd/yyyy 00:00:00"
  std::string updateService;                    // "wuauserv=Running, bits=Stopped, ..."
  bool pendingReboot = false;
  std::string edition;   // Win32_OperatingSystem.Caption
  std::string build;     // "Version BuildNumber"
  std::string lastBoot;  // LastBootUpTime as ConvertTo-Json writes a date: "/Date(ms)/"
  std::vector<StoppedService> stoppedServices;  // the services of servicesNotRunning, with their details
  std::vector<HotFix> hotFixes;  // every hot fix with its raw date, from which recentUpdates is made
  std::string dateFormat;        // the culture's short date pattern the raw dates are written in
};
void decodeFields(FieldReader& r, WindowsHealth& h);

/// What collectWindowsHealth returns: the record only when ok, the error text only when not.
struct WindowsHealthResult {
  bool ok = false;
  WindowsHealth health;
  std::string error;
};

/// A security product registered with Windows Security Center (root/SecurityCenter2).
struct SecurityProduct {
  std::string name;        // displayName: "Norton 360", "Windows Defender"
  std::int64_t state = 0;  // productState
};
void decodeFields(FieldReader& r, SecurityProduct& p);

/// Whether a productState says the product is on: its state nibble (bits 12..15,
/// WSC_SECURITY_PRODUCT_STATE) is 1; 0 is off, 2 snoozed, 3 expired.
bool productOn(std::int64_t state);
/// Whether a productState says the signatures are up to date (bits 4..7 are 0).
bool productUpToDate(std::int64_t state);
/// Whether a registered product is Microsoft Defender itself.
bool isMicrosoftDefender(const SecurityProduct& p);

/// The protection posture as Windows words it. Text members that could not be read
/// say "Unknown" ("Unknown (needs administrator)" when a standard user was refused).
struct SecurityInfo {
  std::string secureBoot = "Unknown";    // "On", "Off" or "Unsupported"
  std::string tpm = "Unknown";           // "Present, ready=True|False|Unknown" or "Not present"
  std::string defender = "Unknown";      // "Real-time=True, antivirus=True", with " · <mode>" when not Normal
  std::string firewall = "Unknown";      // profiles in force: "Domain=True, Private=True, Public=False"
  std::string bitLocker = "Unknown";     // ProtectionStatus of the system drive: "On" or "Off"
  bool pendingReboot = false;
  std::string latestUpdate = "Unknown";  // "HotFixID M/d/yyyy" of the newest hot fix
  std::string osBuild = "Unknown";       // "Caption Version BuildNumber"
  std::string defenderMode;              // AMRunningMode: "Normal", "Passive Mode", "EDR Block Mode", ...; "" unread
  bool securityCenter = false;           // Security Center answered (it is absent on Server editions)
  std::vector<SecurityProduct> antivirusProducts;  // registered antivirus products
  std::vector<SecurityProduct> firewallProducts;   // registered firewalls other than Windows' own
};

/// The failure text of an event log that refused this user.
inline constexpr std::string_view kEventLogNeedsAdmin = "access denied (needs administrator)";

/// Critical (level 1) and error (level 2) events of the System log over the last
/// seven days. `available` is set by the collector, never read from the script.
struct StabilityInfo {
  bool available = false;
  std::int64_t criticalEvents = 0;
  std::int64_t warnings = 0;    // level 2, which Windows calls Error
  std::int64_t whea = 0;        // provider name matches WHEA
  std::int64_t diskErrors = 0;  // provider name matches disk, Ntfs or storahci
  std::int64_t bugChecks = 0;   // bugcheck reports (BugCheck, WER-SystemErrorReporting)
  std::vector<std::string> topIssues;  // up to five "Provider: count", most first
  bool accessDenied = false;  // the System log refused this user: the counts mean nothing
};
void decodeFields(FieldReader& r, StabilityInfo& s);

// Each collector runs its probe and applies the public decoder beside it, which tests
// and fuzzing call with captured output (the output and the run's error, as
// runProbe returns them).

/// The Windows health reply. Any reader error, also a single member of the wrong
/// kind, gives ok = false with the bridge's error text and no record.
WindowsHealthResult decodeWindowsHealth(const CommandOutput& run);
WindowsHealthResult collectWindowsHealth(const ProbeLimits& limits);

/// The security reply. The reader's error is ignored: whatever the script did not
/// fill keeps "Unknown" (pendingReboot false), so a total failure is all "Unknown".
SecurityInfo decodeSecurityInfo(const CommandOutput& run);
SecurityInfo collectSecurityInfo(const ProbeLimits& limits);

/// The event-log reply. On a reader error `available` stays false, the counts are
/// what could be decoded (0 after a total failure) and topIssues ends with "Event
/// log unavailable: " and the error text. A log the user may not read gives the
/// same with kEventLogNeedsAdmin. Otherwise `available` is true.
StabilityInfo decodeStabilityInfo(const CommandOutput& run);
StabilityInfo collectStabilityInfo(const ProbeLimits& limits);

}  // namespace velto
