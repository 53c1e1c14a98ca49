// The "stability" stage: critical and error events of the System log over the last
// seven days. Hardware error reports (WHEA), storage errors and bugchecks each raise
// a critical finding; an unreadable log skips the stage instead of scoring it.
#include "stages/stage_stability.h"

#include <algorithm>

#include "base/text_format.h"
#include "probes/scripts/needs_admin.h"
#include "probes/windows_collectors.h"
#include "stages/os_checks.h"

namespace velto {
namespace {

constexpr std::size_t kMaxEventMetrics = 5;

// Points lost for `count` events of one kind. The counts come from a script, so a
// nonsense figure is bounded before it is multiplied; 13 events already reach 0.
std::int64_t deduction(std::int64_t count, std::int64_t points) {
  return std::clamp<std::int64_t>(count, -1000000, 1000000) * points;
}

}  // namespace

StageOutcome judgeStability(const StabilityInfo& st) {
  if (!st.available) {
    // The collector appends its failure text last, after any provider entries it
    // managed to decode from a broken reply, so the last entry says why.
    const std::string summary = st.topIssues.empty() ? "Event log unavailable; stage skipped" : st.topIssues.back();
    // A log that refused this user is unknown, not broken: said so, and not scored.
    const std::string shown = st.accessDenied ? std::string(kNeedsAdminText) : "unavailable";
    return StageOutcome{StageStatus::Skipped, 0, summary, std::vector<Metric>{{"Event log", shown, "", ""}},
                        std::vector<Finding>{}};
  }
  const std::int64_t c = st.criticalEvents, w = st.warnings, h = st.whea, k = st.diskErrors, b = st.bugChecks;

  std::vector<Metric> metrics = {
      {"Critical events", std::to_string(c), "", ""},
      {"Warnings", std::to_string(w), "", ""},
      {"WHEA", std::to_string(h), "", ""},
      {"Disk errors", std::to_string(k), "", ""},
      {"Bugchecks", std::to_string(b), "", ""},
  };
  for (std::size_t i = 0; i < st.topIssues.size() && i < kMaxEventMetrics; ++i)
    metrics.push_back({"Event", st.topIssues[i], "", ""});

  std::vector<Finding> findings;
  if (h > 0)
    findings.push_back({"critical", "Hardware errors in the system log",
                        countText(h, "WHEA or machine-check event was", "WHEA or machine-check events were") + " recorded.",
                        "Update firmware and drivers; if the errors continue, test RAM and the CPU cooling."});
  if (k > 0)
    findings.push_back({"critical", "Disk errors in the system log",
                        countText(k, "storage-related error was", "storage-related errors were") + " recorded.",
                        "Back up now and check the drive with its manufacturer's tool."});
  if (b > 0)
    findings.push_back({"critical", "Blue-screen events found",
                        countText(b, "bugcheck event was", "bugcheck events were") + " recorded.",
                        "Review the minidumps and update the failing driver."});

  // Level-2 events (w) are shown but do not cost points: most machines log some.
  const std::int64_t score = std::clamp<std::int64_t>(
      100 - deduction(h, 15) - deduction(c, 8) - deduction(k, 10) - deduction(b, 20), 0, 100);
  const std::string summary = countText(c, "critical event", "critical events") + ", " +
                              countText(h, "WHEA event", "WHEA events") + ", " + countText(k, "disk error", "disk errors");
  return StageOutcome{StageStatus::Done, score, summary, std::move(metrics), std::move(findings)};
}

Result<StageOutcome> stageStability(StageHost& host, const ContextPtr&) {
  host.progress(15, "Reading critical system events from the last seven days");
  return judgeStability(collectStabilityInfo(host.settings().tuning.probes));
}

}  // namespace velto
