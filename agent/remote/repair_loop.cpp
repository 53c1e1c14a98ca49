// The repair channel of an uploaded scan report: look for a session, then pulse, poll
// for jobs, run each job whose signature verifies and post its result.
#include <chrono>
#include <thread>

#include "core/app.h"
#include "core/clock.h"
#include "core/sha256.h"
#include "platform/http_client.h"
#include "probes/powershell.h"
#include "remote/agent_job.h"
#include "remote/remote_timing.h"
#include "remote/repair_actions.h"
#include "remote/repair_consent.h"
#include "remote/repair_heartbeat.h"
#include "remote/repair_journal.h"
#include "remote/repair_session.h"

namespace velto {
namespace {

constexpr const char* kSessionAccepted = "Repair session accepted by the agent.";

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

}  // namespace

void App::journalRepair(RepairJournalEntry entry, const std::string& event) {
  entry.at = now();
  entry.event = event;
  // The journal records repairs, it does not decide them: a folder that cannot be
  // written is a warning, and the job goes on as it would without the journal.
  if (const Error e = RepairJournal(repairJournalPath()).append(entry)) log("warn", "Repair journal: " + e.text());
}

std::string App::findRepairSession(const ContextPtr& ctx, const platform::HttpClient& client) {
  std::string reportID, accessKey;
  {
    std::lock_guard lock(mu_);
    reportID = reportID_;
    accessKey = accessKey_;
  }
  return requestRepairSession(ctx, client, settings_.site, reportID, accessKey);
}

void App::repairLoop(const ContextPtr& ctx) {
  const RemoteTimings timings = remoteTimings();
  platform::HttpClientOptions options;
  options.timeout = timings.repairRequestLimit;
  const platform::HttpClient client(options);
  const std::string& site = settings_.site;

  // The pause after a failed job poll: it grows while the failures repeat and starts
  // over after a poll that worked.
  std::chrono::milliseconds errorPause = timings.sessionPause;
  // The session a failed poll left behind. Found again, it is not announced until a
  // poll works, so a fault that repeats adds no row of its own per attempt.
  std::string resumedToken;

  while (!ctx->done()) {
    const std::string token = findRepairSession(ctx, client);
    if (token.empty()) {
      if (ctx->waitFor(timings.sessionPause)) return;
      continue;
    }
    bool announced = token != resumedToken;
    resumedToken.clear();
    if (announced) setRepairStatus("connected", kSessionAccepted);

    while (!ctx->done()) {
      pulseRepair(ctx, client, site, token);
      Result<std::optional<AgentJob>> next = nextRepairJob(ctx, client, site, token);
      if (next.error) {
        setRepairStatus("waiting", "Repair channel: " + next.error.text());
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
        setRepairStatus("connected", kSessionAccepted);
        announced = true;
      }
      if (!next.value) {
        // Not cut short by ctx: the loop ends at its next check, a moment later.
        std::this_thread::sleep_for(timings.idlePause);
        continue;
      }
      const AgentJob& job = *next.value;
      const std::string receivedAt = now();
      std::string reportID;
      {
        std::lock_guard lock(mu_);
        reportID = reportID_;
      }
      if (!verifyJob(job)) {
        const RepairResult refused{job.id, "failed", "", "Refused: job signature did not verify.", -1, false};
        RepairJournalEntry entry = journalEntryFor(job, reportID, receivedAt, false);
        setOutcome(entry, refused);
        journalRepair(entry, "refused");
        postRepairResult(ctx, client, site, token, refused);
        continue;
      }
      RepairJournalEntry entry = journalEntryFor(job, reportID, receivedAt, true);

      if (settings_.confirmRepairs) {
        log("repair", "Waiting for approval at this PC: " + job.actionId);
        const ConsentVerdict verdict = askRepairConsent(ctx, job, timings.consentLimit);
        entry.consent = consentWord(verdict);
        if (verdict != ConsentVerdict::kAllowed) {
          const bool cancelled = verdict == ConsentVerdict::kCancelled;
          const RepairResult declined{job.id, "failed", "", cancelled ? kConsentCancelled : kDeclinedAtThisPC, -1,
                                      false};
          setOutcome(entry, declined);
          journalRepair(entry, "declined");
          log("repair", verdict == ConsentVerdict::kTimedOut ? "No answer at this PC in time; declined: " + job.actionId
                        : cancelled ? "Not run, the repair channel closed: " + job.actionId
                                    : "Declined at this PC: " + job.actionId);
          // After a cancellation this fails at once: the channel is closing.
          postRepairResult(ctx, client, site, token, declined);
          continue;
        }
        log("repair", "Allowed at this PC: " + job.actionId);
      }

      entry.status = "running";
      // Written before the script starts: an agent that dies while it runs still
      // leaves this line behind.
      journalRepair(entry, "started");
      setRepairStatus("running", "Running signed action: " + job.actionId);
      ActionResult result;
      const auto runStart = std::chrono::steady_clock::now();
      {
        const RepairHeartbeat heartbeat(ctx, timings.heartbeat,
                                        [&](const ContextPtr& beat) { pulseRepair(beat, client, site, token); });
        const bool admin = isAdmin();
        // The action has its own time limit and does not follow ctx: a repair that
        // has started is not left half done.
        result = executeRepairAction(job.actionId, admin);
      }
      const RepairResult posted{job.id, result.status, result.output, result.error, result.exitCode, result.restart};
      entry.durationMs = wholeMillis(std::chrono::steady_clock::now() - runStart);
      setOutcome(entry, posted);
      journalRepair(entry, "completed");
      if (!result.output.empty()) log("repair", result.output);
      if (!result.error.empty()) log("repair", result.error);
      postRepairResult(ctx, client, site, token, posted);
      setRepairStatus("waiting", "Action finished: " + job.actionId);
    }
  }
}

}  // namespace velto
