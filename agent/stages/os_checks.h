#pragma once
// The judgements of the Windows health, security and stability stages: pure
// functions from a collector's record to the stage's outcome (status, score,
// summary, metrics, findings). The stage methods only report progress, gather and
// file facts; everything scored is decided here, so it can be tested from records.

#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/json_value.h"
#include "core/stage_host.h"
#include "probes/windows_collectors.h"

namespace velto {

/// The stopped automatic services that are faults, in the collector's order, as
/// "Name: DisplayName (exit code N)" ("(service-specific code N)" for exit code 1066):
/// those that are no per-user template, did not end normally (a non-zero exit code)
/// and, when delayed-start or trigger-start, have a code other than 1077 (never
/// started). The rest are stops Windows intends.
std::vector<std::string> faultyStoppedServices(const WindowsHealth& h);

/// The Windows health outcome: "done" with deductions for faulty stopped automatic
/// services (5 each, at most 30), driver problems (10 each, at most 40), a pending
/// restart (5), no running update service (10) and more than 15 startup entries
/// (5); or, when the read failed, "warn" with score 0 and one finding.
StageOutcome judgeWindowsHealth(const WindowsHealthResult& r);

/// The "windowsHealth" object of the system map: the record's lists, counts and
/// texts under their JSON names.
JsonValue windowsHealthObject(const WindowsHealth& h);

/// The security outcome: Secure Boot on 60, off 35, anything else 50; then TPM
/// present +10, real-time protection on +10 or off -10, a firewall profile enabled
/// +10 or all off -10, BitLocker on +5, a pending restart -5. Always "done", 10..95.
/// Protection is on when any registered antivirus product says it is on, or when
/// Microsoft Defender, running actively, has real-time protection on; it is off when
/// the registered products are all off, or when an active Defender has it off. A
/// firewall is on when a profile in force is enabled or a registered firewall product
/// is on. A fact that is unknown, also for lack of rights, neither earns nor costs points.
StageOutcome judgeSecurity(const SecurityInfo& s);

/// The stability outcome: 100 - 15 per WHEA event - 8 per critical event - 10 per
/// disk error - 20 per bugcheck, clamped to 0..100, with a critical finding per kind
/// of hardware trouble; "skipped" with one "Event log" metric when the log could not
/// be read.
StageOutcome judgeStability(const StabilityInfo& st);

namespace os_checks_detail {
/// Whether `text` contains `word` (given in lower case), ignoring letter case.
inline bool containsNoCase(const std::string& text, std::string_view word) {
  return asciiLower(text).find(word) != std::string::npos;
}

/// Whether a fact could not be read: "Unknown", also "Unknown (needs administrator)".
inline bool isUnknown(const std::string& text) { return asciiLower(text).rfind("unknown", 0) == 0; }
}  // namespace os_checks_detail

}  // namespace velto
