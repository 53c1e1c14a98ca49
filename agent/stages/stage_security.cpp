// The "security" stage: the protection posture as Windows describes it (Secure
// Boot, TPM, real-time protection by Defender or a registered security suite,
// firewall profiles and registered firewalls, BitLocker, a pending restart), scored
// with fixed points per item. Items that could not be read show "Unknown", or
// "Unknown (needs administrator)" when a standard user was refused, and neither
// earn nor cost points.
#include "stages/stage_security.h"

#include "probes/windows_collectors.h"
#include "stages/os_checks.h"
#include "stages/security_words.h"

namespace velto {
namespace {

using os_checks_detail::containsNoCase;

// A Defender that is not running actively (passive beside another antivirus, EDR
// block mode, or off) does not guard in real time, whatever its settings say.
bool defenderActive(const SecurityInfo& s) {
  return s.defenderMode.empty() || equalsIgnoringAsciiCase(s.defenderMode, "normal");
}

std::string stateWord(std::int64_t state) {
  switch ((state >> 12) & 0xF) {
    case 1: return "on";
    case 2: return "snoozed";
    case 3: return "expired";
    default: return "off";
  }
}

std::string productList(const std::vector<SecurityProduct>& products, bool withSignatures) {
  std::string out;
  for (const SecurityProduct& p : products) {
    if (!out.empty()) out += " \u00B7 ";
    out += p.name + " (" + stateWord(p.state);
    if (withSignatures) out += productUpToDate(p.state) ? ", up to date" : ", out of date";
    out += ")";
  }
  return out;
}

bool anyOn(const std::vector<SecurityProduct>& products) {
  for (const SecurityProduct& p : products) {
    if (productOn(p.state)) return true;
  }
  return false;
}

bool anyThirdParty(const std::vector<SecurityProduct>& products) {
  for (const SecurityProduct& p : products) {
    if (!isMicrosoftDefender(p)) return true;
  }
  return false;
}

}  // namespace

StageOutcome judgeSecurity(const SecurityInfo& s) {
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

  // Real-time protection: any registered product that is on, or an active Defender.
  const bool registered = s.securityCenter && !s.antivirusProducts.empty();
  const bool protectionOn =
      anyOn(s.antivirusProducts) || (defenderActive(s) && containsNoCase(s.defender, "real-time=true"));
  const bool protectionOff =
      !protectionOn && (registered || (defenderActive(s) && containsNoCase(s.defender, "real-time=false")));
  if (protectionOn) {
    score += 10;
  } else if (protectionOff) {
    score -= 10;
    // Off in a third-party suite: the finding names what is registered.
    const std::string detail = registered && anyThirdParty(s.antivirusProducts)
                                   ? "No registered antivirus reports real-time protection on: " +
                                         productList(s.antivirusProducts, true) + "."
                                   : "Microsoft Defender real-time protection is disabled.";
    findings.push_back({"warn", "Real-time protection is off", detail,
                        "Turn real-time protection back on, or confirm another antivirus is active."});
  }
  // One enabled profile, or a registered firewall that is on, earns the points; only
  // every profile off with no such firewall raises the finding.
  if (containsNoCase(s.firewall, "true") || anyOn(s.firewallProducts)) {
    score += 10;
  } else if (containsNoCase(s.firewall, "false")) {
    score -= 10;
    findings.push_back({"warn", "A firewall profile is off", "At least one Windows firewall profile is disabled.",
                        "Enable the firewall for Domain, Private and Public profiles."});
  }
  // "1" is the number Windows uses for ProtectionStatus On. An unknown status earns
  // nothing, whatever letters its wording holds.
  if (!os_checks_detail::isUnknown(s.bitLocker) &&
      (containsNoCase(s.bitLocker, "on") || containsNoCase(s.bitLocker, "1"))) {
    score += 5;
  }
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
      // Server editions have no Security Center, so what is registered is unknown there.
      {"Antivirus",
       !s.securityCenter ? std::string("Unknown")
                         : (s.antivirusProducts.empty() ? std::string("None registered")
                                                        : productList(s.antivirusProducts, true)),
       "", ""},
  };
  if (!s.firewallProducts.empty()) metrics.push_back({"Third-party firewall", productList(s.firewallProducts, false), "", ""});
  const std::string summary =
      "Secure Boot " + s.secureBoot + " \u00B7 TPM " + tpmWords(s.tpm) + " \u00B7 firewall " + firewallWords(s.firewall);
  // Every path above keeps the score within 10..95, so it is returned as it is.
  return StageOutcome{StageStatus::Done, score, summary, std::move(metrics), std::move(findings)};
}

Result<StageOutcome> stageSecurity(StageHost& host, const ContextPtr&) {
  host.progress(10, "Checking Secure Boot, TPM, Defender, firewall and encryption");
  return judgeSecurity(collectSecurityInfo(host.settings().tuning.probes));
}

}  // namespace velto
