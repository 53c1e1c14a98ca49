// The repair channel of an uploaded scan report: look for a session, then pulse, poll
// for jobs, run each job whose signature verifies and post its result.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "core/repair_consent.h"
#include "core/repair_journal.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "remote/agent_job.h"
#include "remote/remote_timing.h"
#include "remote/repair_action_texts.h"
#include "remote/repair_actions.h"
#include "remote/repair_channel.h"
#include "remote/repair_heartbeat.h"
#include "remote/repair_session.h"

namespace velto {
namespace {

constexpr const char* kSessionAccepted = "Repair session accepted by the agent.";
// How many undelivered results the channel keeps for their session's return; past
// that the oldest is dropped (its journal lines stay as they are).
constexpr std::size_t kMaxUnreported = 16;

// The session token for the published report, or "" when there is none (nothing
// uploaded yet, no session open, or any failure of the lookup).
std::string findRepairSession(RemoteHost& host, const ContextPtr& ctx, const platform::HttpClient& client) {
  const PublishedReport report = host.publishedReport();
  return requestRepairSession(ctx, client, host.settings().site, report.siteReportId, report.accessKey);
}

// The journal line of a job as it arrived; the caller fills in what became of it.
RepairJournalEntry journalEntryFor(const AgentJob& job, const std::string& siteReportId, const std::string& receivedAt,
                                   bool verified) {
  RepairJournalEntry e;
  e.receivedAt = receivedAt;
  e.siteReportId = siteReportId;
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

// The channel's side of the repair journal: stamps each line with its time and
// event, folds refused jobs (RefusalTally) and shows how each append went
// (RemoteHost::noteRepairJournal). The journal records repairs, it does not decide
// them: a folder that cannot be written is shown, and the job goes on as it would
// without the journal.
class ChannelJournal {
 public:
  explicit ChannelJournal(RemoteHost& host) : host_(host), path_(repairJournalPath(host.settings())) {}
  // The end of the channel writes the refusals still counted.
  ~ChannelJournal() { flushRefusals(); }
  ChannelJournal(const ChannelJournal&) = delete;
  ChannelJournal& operator=(const ChannelJournal&) = delete;

  void write(RepairJournalEntry entry, const std::string& event) {
    flushRefusals();  // so the lines keep the order of what happened
    append(std::move(entry), event);
  }

  void refused(RepairJournalEntry entry) {
    if (auto line = tally_.add(std::move(entry), host_.settings().clock->steadyNow())) append(std::move(*line), "refused");
  }

 private:
  void flushRefusals() {
    if (auto line = tally_.flush()) append(std::move(*line), "refused");
  }

  void append(RepairJournalEntry entry, const std::string& event) {
    entry.at = formatUtc(host_.settings().clock->wallNow());
    entry.event = event;
    host_.noteRepairJournal(RepairJournal(path_).append(entry));
  }

  RemoteHost& host_;
  const std::filesystem::path path_;
  RefusalTally tally_;
};

// The result of a repair that ran, not delivered to the site yet.
struct Unreported {
  std::string token;         // the session it belongs to
  RepairResult result;
  RepairJournalEntry entry;  // as its "completed" line has it
};

// Posts the result of a repair that ran, under a context of its own: stopping the
// channel (a new run, Stop, shutdown) does not cut it short, only its own deadline
// or the end of the App. True when the site took it.
bool deliverResult(RemoteHost& host, const platform::HttpClient& client, const std::string& token,
                   const RepairResult& result) {
  const RemoteTimings& timings = host.settings().tuning.remote;
  return postRepairResult(host.resultContext(resultDeliveryLimit(timings)), client, host.settings().site, token,
                          result, timings.resultRetryPause);
}

// Posts what could not be posted before in the session `token`, oldest first, until
// one fails again; each gets its "reported" line.
void resendUnreported(RemoteHost& host, ChannelJournal& journal, const platform::HttpClient& client,
                      const std::string& token, std::vector<Unreported>& unreported) {
  const auto mine = [&](const Unreported& u) { return u.token == token; };
  if (std::none_of(unreported.begin(), unreported.end(), mine)) return;
  const std::shared_ptr<void> underway = host.markRepairUnderway();
  for (auto it = unreported.begin(); it != unreported.end();) {
    if (!mine(*it)) {
      ++it;
      continue;
    }
    if (!deliverResult(host, client, token, it->result)) return;
    journal.write(it->entry, "reported");
    host.log("repair", "Result reported to the site: " + it->entry.actionId);
    it = unreported.erase(it);
  }
}

}  // namespace

void runRepairChannel(RemoteHost& host, const ContextPtr& ctx) {
  const RemoteTimings timings = host.settings().tuning.remote;
  // Read once at start-up from the process token (Settings::elevated): pulses and the
  // administrator-only actions start no process to ask again.
  const bool admin = runsElevated(host.settings());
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
  ChannelJournal journal(host);
  // Results of repairs that ran which the site has not been told of: posted when
  // their session is found again.
  std::vector<Unreported> unreported;

  while (!ctx->done()) {
    const std::string token = findRepairSession(host, ctx, client);
    if (token.empty()) {
      if (ctx->waitFor(timings.sessionPause)) return;
      continue;
    }
    bool announced = token != resumedToken;
    resumedToken.clear();
    if (announced) host.setRepairStatus(RepairStatus::Connected, kSessionAccepted);
    resendUnreported(host, journal, client, token, unreported);

    while (!ctx->done()) {
      pulseRepair(ctx, client, site, token, admin);
      Result<std::optional<AgentJob>> next = nextRepairJob(ctx, client, site, token);
      if (next.error()) {
        host.setRepairStatus(RepairStatus::Waiting, "Repair channel: " + next.error().text());
        // A session that ended is looked for again at once; any other failure
        // (the site down, overloaded or answering nonsense) waits first.
        if (next.error().code() != ErrorCode::kRefused) {
          if (ctx->waitFor(errorPause)) return;
          errorPause = nextErrorPause(errorPause, timings);
          resumedToken = token;
        }
        break;
      }
      errorPause = timings.sessionPause;
      if (!announced) {
        host.setRepairStatus(RepairStatus::Connected, kSessionAccepted);
        announced = true;
      }
      if (!next.value()) {
        // Not cut short by ctx: the loop ends at its next check, a moment later.
        std::this_thread::sleep_for(timings.idlePause);
        continue;
      }
      const AgentJob& job = *next.value();
      const std::string receivedAt = formatUtc(host.settings().clock->wallNow());
      const std::string siteReportId = host.publishedReport().siteReportId;
      if (!verifyJob(job)) {
        const RepairResult refused{job.id, "failed", "", "Refused: job signature did not verify.", -1, false};
        RepairJournalEntry entry = journalEntryFor(job, siteReportId, receivedAt, false);
        setOutcome(entry, refused);
        journal.refused(std::move(entry));
        postRepairResult(ctx, client, site, token, refused, timings.resultRetryPause);
        continue;
      }
      RepairJournalEntry entry = journalEntryFor(job, siteReportId, receivedAt, true);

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
          journal.write(entry, "declined");
          host.log("repair", verdict == ConsentVerdict::kTimedOut ? "No answer at this PC in time; declined: " + job.actionId
                        : cancelled ? "Not run, the repair channel closed: " + job.actionId
                                    : "Declined at this PC: " + job.actionId);
          // After a cancellation this fails at once: the channel is closing.
          postRepairResult(ctx, client, site, token, declined, timings.resultRetryPause);
          continue;
        }
        host.log("repair", "Allowed at this PC: " + job.actionId);
      }

      // From here until its result is posted or given up, shutdown waits for it.
      const std::shared_ptr<void> underway = host.markRepairUnderway();
      entry.status = "running";
      // Written before the script starts: an agent that dies while it runs still
      // leaves this line behind.
      journal.write(entry, "started");
      host.setRepairStatus(RepairStatus::Running, "Running signed action: " + job.actionId);
      ActionResult result;
      const auto runStart = std::chrono::steady_clock::now();
      {
        const RepairHeartbeat heartbeat(ctx, timings.heartbeat, [&](const ContextPtr& beat) {
          pulseRepair(beat, client, site, token, admin);
        });
        // The action has its own time limit and does not follow ctx: a repair that
        // has started is not left half done.
        result = executeRepairAction(job.actionId, admin, timings.actionLimit);
      }
      const RepairResult posted{job.id, result.status, result.output, result.error, result.exitCode, result.restart};
      entry.durationMs = wholeMillis(std::chrono::steady_clock::now() - runStart);
      setOutcome(entry, posted);
      journal.write(entry, "completed");
      host.repairRan(job.actionId);
      if (!result.output.empty()) host.log("repair", result.output);
      if (!result.error.empty()) host.log("repair", result.error);
      // The site must learn what changed this PC, even when the channel has just been
      // told to stop: the post does not follow ctx.
      if (!deliverResult(host, client, token, posted)) {
        journal.write(entry, "not reported");
        host.log("repair", "Result not reported to the site yet: " + job.actionId);
        if (unreported.size() == kMaxUnreported) unreported.erase(unreported.begin());
        unreported.push_back({token, posted, entry});
      }
      host.setRepairStatus(RepairStatus::Waiting, "Action finished: " + job.actionId);
    }
  }
}

}  // namespace velto
