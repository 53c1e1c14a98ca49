// The repair channel of an uploaded scan report: look for a session, then pulse, poll
// for jobs, run each job whose signature verifies and post its result.
#include <chrono>
#include <thread>

#include "base/agent_job.h"
#include "core/app.h"
#include "core/repair_consent.h"
#include "core/repair_journal.h"
#include "core/sha256.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "probes/powershell.h"
#include "remote/remote_timing.h"
#include "remote/repair_action_texts.h"
#include "remote/repair_actions.h"
#include "remote/repair_channel.h"
#include "remote/repair_heartbeat.h"
#include "remote/repair_session.h"

namespace velto {
namespace {

constexpr const char* kSessionAccepted = "Repair session accepted by the agent.";

// The session token for the published report, or "" when there is none (nothing
// uploaded yet, no session open, or any failure of the lookup).
std::string findRepairSession(RemoteHost& host, const ContextPtr& ctx, const platform::HttpClient& client) {
  const PublishedReport report = host.publishedReport();
  return requestRepairSession(ctx, client, host.settings().site, report.id, report.accessKey);
}

// The journal line of a job as it arrived; the caller fills in what became of it.
RepairJournalEntry journalEntryFor(const AgentJob& job, const std::string& reportID, const std::string& receivedAt,
                                   bool verified) {
  RepairJournalEntry e;
  e.receivedAt = receivedAt;
  e.reportId = reportID;
  e.jobId = job.id;
  e.actionId = job.actionId;
  e.params = job.params;
  e.signature = verified ? "verified" : "refused";
  e.consent = "not asked";
  e.label = repairActionText(job.actionId).label;
  e.needsAdmin = findRepairAction(job.actionId).admin;
  return e;
}

// The line as it reads once a result is known.
void setOutcome(RepairJournalEntry& e, const RepairResult& result) {
  e.status = result.status.empty() ? "failed" : result.status;
  e.exitCode = result.exitCode;
  e.rebootRequired = result.rebootRequired;
  e.error = result.error;
  e.outputSha256 = sha256Hex(result.output);
  e.outputStart = result.output;
}

// Stamps the entry with the time and `event` and appends it to the repair journal.
// The journal records repairs, it does not decide them: a folder that cannot be
// written is a warning, and the job goes on as it would without the journal.
void journalRepair(RemoteHost& host, RepairJournalEntry entry, const std::string& event) {
  entry.at = formatUtc(host.settings().clock->wallNow());
  entry.event = event;
  if (const Error e = RepairJournal(repairJournalPath(host.settings())).append(entry))
    host.log("warn", "Repair journal: " + e.text());
}


}  // namespace

void runRepairChannel(RemoteHost& host, const ContextPtr& ctx) {
  const RemoteTimings timings = host.settings().tuning.remote;
  const ProbeLimits probes = host.settings().tuning.probes;
  platform::HttpClientOptions options;
  options.timeout = timings.repairRequestLimit;
  const platform::HttpClient client(options);
  const std::string& site = host.settings().site;

  // The pause after a failed job poll: it grows while the failures repeat and starts
  // over after a poll that worked.
  std::chrono::milliseconds errorPause = timings.sessionPause;
  // The session a failed poll left behind. Found again, it is not announced until a
  // poll works, so a fault that repeats adds no row of its own per attempt.
  std::string resumedToken;

  while (!ctx->done()) {
    const std::string token = findRepairSession(host, ctx, client);
    if (token.empty()) {
      if (ctx->waitFor(timings.sessionPause)) return;
      continue;
    }
    bool announced = token != resumedToken;
    resumedToken.clear();
    if (announced) host.setRepairStatus("connected", kSessionAccepted);

    while (!ctx->done()) {
      pulseRepair(ctx, client, site, token, probes);
      Result<std::optional<AgentJob>> next = nextRepairJob(ctx, client, site, token);
      if (next.error) {
        host.setRepairStatus("waiting", "Repair channel: " + next.error.text());
        // A session that ended is looked for again at once; any other failure
        // (the site down, overloaded or answering nonsense) waits first.
        if (next.error.text() != kSessionEnded) {
          if (ctx->waitFor(errorPause)) return;
          errorPause = nextErrorPause(errorPause, timings);
          resumedToken = token;
        }
        break;
      }
      errorPause = timings.sessionPause;
      if (!announced) {
        host.setRepairStatus("connected", kSessionAccepted);
        announced = true;
      }
      if (!next.value) {
        // Not cut short by ctx: the loop ends at its next check, a moment later.
        std::this_thread::sleep_for(timings.idlePause);
        continue;
      }
      const AgentJob& job = *next.value;
      const std::string receivedAt = formatUtc(host.settings().clock->wallNow());
      const std::string reportID = host.publishedReport().id;
      if (!verifyJob(job)) {
        const RepairResult refused{job.id, "failed", "", "Refused: job signature did not verify.", -1, false};
        RepairJournalEntry entry = journalEntryFor(job, reportID, receivedAt, false);
        setOutcome(entry, refused);
        journalRepair(host, entry, "refused");
        postRepairResult(ctx, client, site, token, refused, timings.resultRetryPause);
        continue;
      }
      RepairJournalEntry entry = journalEntryFor(job, reportID, receivedAt, true);

      if (host.settings().confirmRepairs) {
        host.log("repair", "Waiting for approval at this PC: " + job.actionId);
        const ConsentVerdict verdict =
            host.askRepairConsent(ctx, repairConsentPrompt(job, formatUtc(host.settings().clock->wallNow() + timings.consentLimit)), timings.consentLimit);
        entry.consent = consentWord(verdict);
        if (verdict != ConsentVerdict::kAllowed) {
          const bool cancelled = verdict == ConsentVerdict::kCancelled;
          const RepairResult declined{job.id, "failed", "", cancelled ? kConsentCancelled : kDeclinedAtThisPC, -1,
                                      false};
          setOutcome(entry, declined);
          journalRepair(host, entry, "declined");
          host.log("repair", verdict == ConsentVerdict::kTimedOut ? "No answer at this PC in time; declined: " + job.actionId
                        : cancelled ? "Not run, the repair channel closed: " + job.actionId
                                    : "Declined at this PC: " + job.actionId);
          // After a cancellation this fails at once: the channel is closing.
          postRepairResult(ctx, client, site, token, declined, timings.resultRetryPause);
          continue;
        }
        host.log("repair", "Allowed at this PC: " + job.actionId);
      }

      entry.status = "running";
      // Written before the script starts: an agent that dies while it runs still
      // leaves this line behind.
      journalRepair(host, entry, "started");
      host.setRepairStatus("running", "Running signed action: " + job.actionId);
      ActionResult result;
      const auto runStart = std::chrono::steady_clock::now();
      {
        const RepairHeartbeat heartbeat(ctx, timings.heartbeat, [&](const ContextPtr& beat) {
          pulseRepair(beat, client, site, token, probes);
        });
        const bool admin = isAdmin(probes);
        // The action has its own time limit and does not follow ctx: a repair that
        // has started is not left half done.
        result = executeRepairAction(job.actionId, admin, timings.actionLimit);
      }
      const RepairResult posted{job.id, result.status, result.output, result.error, result.exitCode, result.restart};
      entry.durationMs = wholeMillis(std::chrono::steady_clock::now() - runStart);
      setOutcome(entry, posted);
      journalRepair(host, entry, "completed");
      host.repairRan(job.actionId);
      if (!result.output.empty()) host.log("repair", result.output);
      if (!result.error.empty()) host.log("repair", result.error);
      postRepairResult(ctx, client, site, token, posted, timings.resultRetryPause);
      host.setRepairStatus("waiting", "Action finished: " + job.actionId);
    }
  }
}

}  // namespace velto
