#include "probes/windows_collectors.h"

#include "probes/powershell.h"
#include "probes/scripts/windows_checks.h"

namespace velto {

void decodeFields(FieldReader& r, StoppedService& s) {
  r.read("name", s.name);
  r.read("displayName", s.displayName);
  r.read("exitCode", s.exitCode);
  r.read("delayedAutoStart", s.delayedAutoStart);
  r.read("triggerStart", s.triggerStart);
}

void decodeFields(FieldReader& r, WindowsHealth& h) {
  r.read("servicesNotRunning", h.servicesNotRunning);
  r.read("startup", h.startup);
  r.read("driverProblems", h.driverProblems);
  r.read("installedCount", h.installedCount);
  r.read("installedSample", h.installedSample);
  r.read("recentUpdates", h.recentUpdates);
  r.read("updateService", h.updateService);
  r.read("pendingReboot", h.pendingReboot);
  r.read("edition", h.edition);
  r.read("build", h.build);
  r.read("lastBoot", h.lastBoot);
  r.read("stoppedServices", h.stoppedServices);
}

void decodeFields(FieldReader& r, SecurityInfo& s) {
  r.read("secureBoot", s.secureBoot);
  r.read("tpm", s.tpm);
  r.read("defender", s.defender);
  r.read("firewall", s.firewall);
  r.read("bitLocker", s.bitLocker);
  r.read("pendingReboot", s.pendingReboot);
  r.read("latestUpdate", s.latestUpdate);
  r.read("osBuild", s.osBuild);
}

void decodeFields(FieldReader& r, StabilityInfo& s) {
  // "available" is deliberately not read: only the collector decides it.
  r.read("criticalEvents", s.criticalEvents);
  r.read("warnings", s.warnings);
  r.read("whea", s.whea);
  r.read("diskErrors", s.diskErrors);
  r.read("bugChecks", s.bugChecks);
  r.read("topIssues", s.topIssues);
  r.read("accessDenied", s.accessDenied);
}

WindowsHealthResult decodeWindowsHealth(const Result<std::string>& run) {
  WindowsHealthResult result;
  if (const Error e = decodePsJSON(run, result.health)) {
    // A half-filled record would show wrong counts as facts; drop it whole.
    return {false, {}, e.text()};
  }
  result.ok = true;
  return result;
}

WindowsHealthResult collectWindowsHealth(const ProbeLimits& limits) {
  return decodeWindowsHealth(runProbe(limits, scripts::kWindowsHealthProbe));
}

SecurityInfo decodeSecurityInfo(const Result<std::string>& run) {
  SecurityInfo info;
  // The reader's error is not needed: every member it could not fill keeps "Unknown".
  (void)decodePsJSON(run, info);
  return info;
}

SecurityInfo collectSecurityInfo(const ProbeLimits& limits) {
  return decodeSecurityInfo(runProbe(limits, scripts::kSecurityProbe));
}

StabilityInfo decodeStabilityInfo(const Result<std::string>& run) {
  StabilityInfo info;
  if (const Error e = decodePsJSON(run, info)) {
    info.available = false;
    info.topIssues.push_back("Event log unavailable: " + e.text());
    return info;
  }
  if (info.accessDenied) {
    // Zero events read is not a quiet week when the log refused to be read.
    info.topIssues.push_back("Event log unavailable: " + std::string(kEventLogNeedsAdmin));
    return info;
  }
  info.available = true;
  return info;
}

StabilityInfo collectStabilityInfo(const ProbeLimits& limits) {
  return decodeStabilityInfo(runProbe(limits, scripts::kStabilityProbe));
}

}  // namespace velto
