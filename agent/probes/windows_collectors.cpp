#include "probes/windows_collectors.h"

#include <cmath>

#include "base/ascii.h"
#include "probes/powershell.h"
#include "probes/scripts/windows_checks.h"

namespace velto {
namespace {

// The security script's reply: raw facts, and for each probe that can fail how it
// failed ("" when it ran; see Get-VeltoFailure in scripts/windows_checks.h).
struct SecurityReply {
  JsonValue secureBootEnabled;  // UEFISecureBootEnabled: 1, 0, or null when absent
  JsonValue firmwareType;       // PEFirmwareType: 1 BIOS, 2 UEFI, or null
  JsonValue secureBootConfirm;  // Confirm-SecureBootUEFI: true, false, or null
  std::string secureBootError;
  JsonValue tpmPresent;
  JsonValue tpmReady;
  std::string tpmError;
  JsonValue tpmDevice;  // the TPM's PnP device was found: true, false, or null (not listed)
  JsonValue defenderRealTime;
  JsonValue defenderAntivirus;
  std::string defenderMode;
  std::string defenderError;
  bool securityCenter = false;
  std::vector<SecurityProduct> antivirusProducts;
  std::vector<SecurityProduct> firewallProducts;
  JsonValue firewallProfiles;  // [{name, enabled}]
  std::string firewallError;
  std::string bitLocker;
  std::string bitLockerError;
  bool pendingReboot = false;
  std::vector<HotFix> hotFixes;
  std::string dateFormat;
  std::string osBuild;
};

void decodeFields(FieldReader& r, SecurityReply& s) {
  r.read("secureBootEnabled", s.secureBootEnabled);
  r.read("firmwareType", s.firmwareType);
  r.read("secureBootConfirm", s.secureBootConfirm);
  r.read("secureBootError", s.secureBootError);
  r.read("tpmPresent", s.tpmPresent);
  r.read("tpmReady", s.tpmReady);
  r.read("tpmError", s.tpmError);
  r.read("tpmDevice", s.tpmDevice);
  r.read("defenderRealTime", s.defenderRealTime);
  r.read("defenderAntivirus", s.defenderAntivirus);
  r.read("defenderMode", s.defenderMode);
  r.read("defenderError", s.defenderError);
  r.read("securityCenter", s.securityCenter);
  r.read("antivirusProducts", s.antivirusProducts);
  r.read("firewallProducts", s.firewallProducts);
  r.read("firewallProfiles", s.firewallProfiles);
  r.read("firewallError", s.firewallError);
  r.read("bitLocker", s.bitLocker);
  r.read("bitLockerError", s.bitLockerError);
  r.read("pendingReboot", s.pendingReboot);
  r.read("hotFixes", s.hotFixes);
  r.read("dateFormat", s.dateFormat);
  r.read("osBuild", s.osBuild);
}

// TBS_E_TPM_NOT_FOUND: "A compatible Trusted Platform Module (TPM) Security Device
// cannot be found on this computer."
constexpr std::string_view kTpmNotFound = "0x8028400F";

std::optional<bool> boolean(const JsonValue& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

// A registry DWORD as the reply carries it; anything else (a fraction, a text, a
// number far outside a DWORD) is no value.
std::optional<std::int64_t> whole(const JsonValue& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_number_float()) return std::nullopt;
  const double d = v.get<double>();
  if (!(d >= -4294967296.0 && d <= 4294967296.0) || d != std::floor(d)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::string trueFalse(bool b) { return b ? "True" : "False"; }

// What a fact shows when its probe failed: a refusal says so; anything else is unknown.
std::string unknownAfter(const std::string& failure) {
  return failure == "needsAdmin" ? std::string(kNeedsAdminText) : "Unknown";
}

std::string secureBootText(const SecurityReply& r) {
  const auto enabled = whole(r.secureBootEnabled);
  const auto firmware = whole(r.firmwareType);
  // The state Windows records at boot is definite on UEFI firmware; legacy BIOS
  // firmware has no Secure Boot at all.
  if (enabled == 1) return "On";
  if (firmware == 1) return "Unsupported";
  if (enabled == 0 && firmware == 2) return "Off";
  if (const auto confirmed = boolean(r.secureBootConfirm)) return *confirmed ? "On" : "Off";
  if (r.secureBootError == "notSupported") return "Unsupported";
  return unknownAfter(r.secureBootError);
}

std::string tpmText(const SecurityReply& r) {
  if (const auto present = boolean(r.tpmPresent)) {
    if (!*present) return "Not present";
    const auto ready = boolean(r.tpmReady);
    return "Present, ready=" + (ready ? trueFalse(*ready) : std::string("Unknown"));
  }
  if (r.tpmError == kTpmNotFound) return "Not present";
  // Get-Tpm needs administrator rights; the TPM's device is listed for everyone.
  if (boolean(r.tpmDevice) == true) return "Present, ready=Unknown";
  return unknownAfter(r.tpmError);
}

std::string defenderText(const SecurityReply& r) {
  const auto realTime = boolean(r.defenderRealTime);
  const auto antivirus = boolean(r.defenderAntivirus);
  if (!realTime && !antivirus) return unknownAfter(r.defenderError);
  std::string text = "Real-time=" + (realTime ? trueFalse(*realTime) : std::string()) +
                     ", antivirus=" + (antivirus ? trueFalse(*antivirus) : std::string());
  if (!r.defenderMode.empty() && !equalsIgnoringAsciiCase(r.defenderMode, "normal")) {
    text += " \u00B7 " + r.defenderMode;
  }
  return text;
}

std::string firewallText(const SecurityReply& r) {
  std::string text;
  if (r.firewallProfiles.is_array()) {
    for (const JsonValue& p : r.firewallProfiles) {
      if (!p.is_object()) continue;
      const auto field = [&](const char* key) {
        const auto it = p.find(key);
        return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      if (!text.empty()) text += ", ";
      text += field("name") + "=" + field("enabled");
    }
  }
  return text.empty() ? unknownAfter(r.firewallError) : text;
}

}  // namespace

bool isUserServiceTemplate(const StoppedService& s) {
  return (s.serviceType & kServiceUserService) != 0 && (s.serviceType & kServiceUserInstance) == 0;
}

void decodeFields(FieldReader& r, SecurityProduct& p) {
  r.read("name", p.name);
  r.read("state", p.state);
}

bool productOn(std::int64_t state) { return ((state >> 12) & 0xF) == 1; }

bool productUpToDate(std::int64_t state) { return ((state >> 4) & 0xF) == 0; }

bool isMicrosoftDefender(const SecurityProduct& p) {
  // Security Center names it "Windows Defender" on Windows 10 and 11 alike; a
  // third-party product may carry "Defender" inside its name ("Bitdefender").
  return equalsIgnoringAsciiCase(p.name, "Windows Defender") ||
         equalsIgnoringAsciiCase(p.name, "Microsoft Defender Antivirus");
}

void decodeFields(FieldReader& r, StoppedService& s) {
  r.read("name", s.name);
  r.read("displayName", s.displayName);
  r.read("exitCode", s.exitCode);
  r.read("delayedAutoStart", s.delayedAutoStart);
  r.read("triggerStart", s.triggerStart);
  r.read("serviceType", s.serviceType);
  r.read("specificExitCode", s.specificExitCode);
}

void decodeFields(FieldReader& r, WindowsHealth& h) {
  r.read("servicesNotRunning", h.servicesNotRunning);
  r.read("startup", h.startup);
  r.read("driverProblems", h.driverProblems);
  r.read("installedCount", h.installedCount);
  r.read("installedSample", h.installedSample);
  r.read("updateService", h.updateService);
  r.read("pendingReboot", h.pendingReboot);
  r.read("edition", h.edition);
  r.read("build", h.build);
  r.read("lastBoot", h.lastBoot);
  r.read("stoppedServices", h.stoppedServices);
  r.read("hotFixes", h.hotFixes);
  r.read("dateFormat", h.dateFormat);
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

WindowsHealthResult decodeWindowsHealth(const CommandOutput& run) {
  WindowsHealthResult result;
  if (const Error e = decodePsJSON(run, result.health)) {
    // A half-filled record would show wrong counts as facts; drop it whole.
    return {false, {}, e.text()};
  }
  result.health.recentUpdates = newestHotFixes(result.health.hotFixes, result.health.dateFormat, 10, true);
  result.ok = true;
  return result;
}

WindowsHealthResult collectWindowsHealth(const ProbeLimits& limits) {
  return decodeWindowsHealth(runProbe(limits, scripts::kWindowsHealthProbe));
}

SecurityInfo decodeSecurityInfo(const CommandOutput& run) {
  SecurityReply reply;
  // The reader's error is not needed: every fact it could not fill stays unknown.
  (void)decodePsJSON(run, reply);
  SecurityInfo info;
  info.secureBoot = secureBootText(reply);
  info.tpm = tpmText(reply);
  info.defender = defenderText(reply);
  info.firewall = firewallText(reply);
  info.bitLocker = reply.bitLocker.empty() ? unknownAfter(reply.bitLockerError) : reply.bitLocker;
  info.pendingReboot = reply.pendingReboot;
  if (const auto newest = newestHotFixes(reply.hotFixes, reply.dateFormat, 1, false); !newest.empty()) {
    info.latestUpdate = newest.front();
  }
  if (!reply.osBuild.empty()) info.osBuild = reply.osBuild;
  info.defenderMode = reply.defenderMode;
  info.securityCenter = reply.securityCenter;
  info.antivirusProducts = std::move(reply.antivirusProducts);
  info.firewallProducts = std::move(reply.firewallProducts);
  return info;
}

SecurityInfo collectSecurityInfo(const ProbeLimits& limits) {
  return decodeSecurityInfo(runProbe(limits, scripts::kSecurityProbe));
}

StabilityInfo decodeStabilityInfo(const CommandOutput& run) {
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
