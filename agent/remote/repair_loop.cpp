// The repair channel of an uploaded scan report: look for a session, then pulse, poll
// for jobs, run each job whose signature verifies and post its result.
#include <chrono>
#include <thread>

#include "base/agent_job.h"
#include "core/app.h"
#include "platform/http_client.h"
#include "probes/powershell.h"
#include "remote/remote_timing.h"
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

}  // namespace

void runRepairChannel(RemoteHost& host, const ContextPtr& ctx) {
  const RemoteTimings timings = host.settings().tuning.remote;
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
      pulseRepair(ctx, client, site, token);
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
      if (!verifyJob(job)) {
        postRepairResult(ctx, client, site, token,
                         {job.id, "failed", "", "Refused: job signature did not verify.", -1, false},
                         timings.resultRetryPause);
        continue;
      }

      host.setRepairStatus("running", "Running signed action: " + job.actionId);
      ActionResult result;
      {
        const RepairHeartbeat heartbeat(ctx, timings.heartbeat,
                                        [&](const ContextPtr& beat) { pulseRepair(beat, client, site, token); });
        const bool admin = isAdmin();
        // The action has its own time limit and does not follow ctx: a repair that
        // has started is not left half done.
        result = executeRepairAction(job.actionId, admin, timings.actionLimit);
      }
      if (!result.output.empty()) host.log("repair", result.output);
      if (!result.error.empty()) host.log("repair", result.error);
      postRepairResult(ctx, client, site, token,
                       {job.id, result.status, result.output, result.error, result.exitCode, result.restart},
                       timings.resultRetryPause);
      host.setRepairStatus("waiting", "Action finished: " + job.actionId);
    }
  }
}

}  // namespace velto
