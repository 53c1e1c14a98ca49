// The "security" stage: the protection posture as Windows describes it (Secure
// Boot, TPM, Defender real-time protection, firewall profiles, BitLocker, a pending
// restart), scored with fixed points per item. Items that could not be read show
// "Unknown", or "Unknown (needs administrator)" when a standard user was refused,
// and neither earn nor cost points.
#include "probes/windows_collectors.h"
#include "stages/os_checks.h"
#include "stages/security_words.h"
#include "stages/stages.h"

namespace velto {

StageOutcome judgeSecurity(const SecurityInfo& s) {
  using os_checks_detail::containsNoCase;
  using os_checks_detail::isUnknown;
  std::vector<Finding> findings;

  // Secure Boot sets the base: "Unsupported" (legacy firmware) and "Unknown" (also
  // for lack of rights) are neither credited nor blamed.
  const std::string secureBoot = asciiLower(s.secureBoot);
  std::int64_t score = 50;
  if (secureBoot == "on") {
    score = 60;
  } else if (secureBoot == "off") {
    score = 35;
    findings.push_back({"warn", "Secure Boot is off", "Secure Boot is disabled, so boot-time tampering is easier.",
                        "Enable Secure Boot in the firmware if the OS supports it."});
  }
  // A TPM that is present counts whether or not it reports ready.
  if (asciiLower(s.tpm).rfind("present", 0) == 0) score += 10;
  if (containsNoCase(s.defender, "real-time=true")) {
    score += 10;
  } else if (containsNoCase(s.defender, "real-time=false")) {
    score -= 10;
    findings.push_back({"warn", "Real-time protection is off", "Microsoft Defender real-time protection is disabled.",
                        "Turn real-time protection back on, or confirm another antivirus is active."});
  }
  // One enabled profile earns the points; only all profiles off raises the finding.
  if (containsNoCase(s.firewall, "true")) {
    score += 10;
  } else if (containsNoCase(s.firewall, "false")) {
    score -= 10;
    findings.push_back({"warn", "A firewall profile is off", "At least one Windows firewall profile is disabled.",
                        "Enable the firewall for Domain, Private and Public profiles."});
  }
  // "1" is the number Windows uses for ProtectionStatus On. An unknown status earns
  // nothing, whatever letters its wording holds.
  if (!isUnknown(s.bitLocker) && (containsNoCase(s.bitLocker, "on") || containsNoCase(s.bitLocker, "1"))) score += 5;
  if (s.pendingReboot) {
    score -= 5;
    findings.push_back({"info", "A reboot is pending", "Windows has updates or servicing work waiting for a restart.",
                        "Restart when convenient so the changes take effect."});
  }

  std::vector<Metric> metrics = {
      {"Secure Boot", s.secureBoot, "", ""},
      {"TPM", tpmWords(s.tpm), "", ""},
      {"Defender", defenderWords(s.defender), "", ""},
      {"Firewall", firewallWords(s.firewall), "", ""},
      {"BitLocker", s.bitLocker, "", ""},
      {"Pending reboot", s.pendingReboot ? "Yes" : "No", "", ""},
      {"Latest update", s.latestUpdate, "", ""},
      {"OS build", s.osBuild, "", ""},
  };
  const std::string summary =
      "Secure Boot " + s.secureBoot + " \u00B7 TPM " + tpmWords(s.tpm) + " \u00B7 firewall " + firewallWords(s.firewall);
  // Every path above keeps the score within 10..95, so it is returned as it is.
  return StageOutcome{"done", score, summary, std::move(metrics), std::move(findings)};
}

Result<StageOutcome> stageSecurity(StageHost& host, const ContextPtr&) {
  host.progress("security", 10, "Checking Secure Boot, TPM, Defender, firewall and encryption");
  return {judgeSecurity(collectSecurityInfo(host.settings().tuning.probes)), {}};
}

}  // namespace velto
