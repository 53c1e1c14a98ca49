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
#include "probes/probe_limits.h"

namespace velto {

/// One stopped automatic service as Win32_Service and the registry describe it.
/// Windows stops some automatic services by design: delayed-start ones before their
/// delay has passed or once idle, trigger-start ones until their trigger fires, and
/// any that ended normally (exit code 0).
struct StoppedService {
  std::string name;         // Win32_Service.Name, e.g. "Spooler"
  std::string displayName;  // Win32_Service.DisplayName
  std::int64_t exitCode = 0;       // Win32_Service.ExitCode (a Win32 error code; 1077 = never started)
  bool delayedAutoStart = false;   // Win32_Service.DelayedAutoStart
  bool triggerStart = false;       // the service's registry key has a TriggerInfo subkey
};
void decodeFields(FieldReader& r, StoppedService& s);

/// The Windows health reply. Lists hold at most 40 entries (30 for installedSample),
/// capped by the script.
struct WindowsHealth {
  std::vector<std::string> servicesNotRunning;  // automatic services not running: "Name: DisplayName"
  std::vector<std::string> startup;             // "Name | Command | Location"
  std::vector<std::string> driverProblems;      // "Name | DeviceID | code N"
  std::int64_t installedCount = 0;              // distinct installed application names
  std::vector<std::string> installedSample;     // first 30 by name: "DisplayName DisplayVersion"
  std::vector<std::string> recentUpdates;       // 10 newest hot fixes: "KB... MM/dd/yyyy HH:mm:ss"
  std::string updateService;                    // "wuauserv=Running, bits=Stopped, ..."
  bool pendingReboot = false;
  std::string edition;   // Win32_OperatingSystem.Caption
  std::string build;     // "Version BuildNumber"
  std::string lastBoot;  // LastBootUpTime as ConvertTo-Json writes a date: "/Date(ms)/"
  std::vector<StoppedService> stoppedServices;  // the services of servicesNotRunning, with their details
};
void decodeFields(FieldReader& r, WindowsHealth& h);

/// What collectWindowsHealth returns: the record only when ok, the error text only when not.
struct WindowsHealthResult {
  bool ok = false;
  WindowsHealth health;
  std::string error;
};

/// The protection posture as Windows words it. Text members the script could not
/// fill read "Unknown".
struct SecurityInfo {
  std::string secureBoot = "Unknown";    // "On", "Off" or "Unsupported"
  std::string tpm = "Unknown";           // "Present, ready=True|False" or "Not present"
  std::string defender = "Unknown";      // "Real-time=True, antivirus=True"
  std::string firewall = "Unknown";      // "Domain=True, Private=True, Public=False"
  std::string bitLocker = "Unknown";     // ProtectionStatus of the first volume: "On" or "Off"
  bool pendingReboot = false;
  std::string latestUpdate = "Unknown";  // "HotFixID InstalledOn" of the newest hot fix
  std::string osBuild = "Unknown";       // "Caption Version BuildNumber"
};
void decodeFields(FieldReader& r, SecurityInfo& s);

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
WindowsHealthResult decodeWindowsHealth(const Result<std::string>& run);
WindowsHealthResult collectWindowsHealth(const ProbeLimits& limits);

/// The security reply. The reader's error is ignored: whatever the script did not
/// fill keeps "Unknown" (pendingReboot false), so a total failure is all "Unknown".
SecurityInfo decodeSecurityInfo(const Result<std::string>& run);
SecurityInfo collectSecurityInfo(const ProbeLimits& limits);

/// The event-log reply. On a reader error `available` stays false, the counts are
/// what could be decoded (0 after a total failure) and topIssues ends with "Event
/// log unavailable: " and the error text. A log the user may not read gives the
/// same with kEventLogNeedsAdmin. Otherwise `available` is true.
StabilityInfo decodeStabilityInfo(const Result<std::string>& run);
StabilityInfo collectStabilityInfo(const ProbeLimits& limits);

}  // namespace velto
