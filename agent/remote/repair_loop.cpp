// The repair channel of an uploaded scan report: look for a session, then pulse, poll
// for jobs, run each job whose signature verifies and post its result.
#include <thread>

#include "core/app.h"
#include "platform/http_client.h"
#include "probes/powershell.h"
#include "remote/agent_job.h"
#include "remote/remote_timing.h"
#include "remote/repair_actions.h"
#include "remote/repair_heartbeat.h"
#include "remote/repair_session.h"

namespace velto {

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

  while (!ctx->done()) {
    const std::string token = findRepairSession(ctx, client);
    if (token.empty()) {
      if (ctx->waitFor(timings.sessionPause)) return;
      continue;
    }
    setRepairStatus("connected", "Repair session accepted by the agent.");

    while (!ctx->done()) {
      pulseRepair(ctx, client, site, token);
      Result<std::optional<AgentJob>> next = nextRepairJob(ctx, client, site, token);
      if (next.error) {
        // Back to looking for a session, at once.
        setRepairStatus("waiting", "Repair channel: " + next.error.text());
        break;
      }
      if (!next.value) {
        // Not cut short by ctx: the loop ends at its next check, a moment later.
        std::this_thread::sleep_for(timings.idlePause);
        continue;
      }
      const AgentJob& job = *next.value;
      if (!verifyJob(job)) {
        postRepairResult(ctx, client, site, token,
                         {job.id, "failed", "", "Refused: job signature did not verify.", -1, false});
        continue;
      }

      setRepairStatus("running", "Running signed action: " + job.actionId);
      ActionResult result;
      {
        const RepairHeartbeat heartbeat(ctx, timings.heartbeat,
                                        [&](const ContextPtr& beat) { pulseRepair(beat, client, site, token); });
        const bool admin = isAdmin();
        // The action has its own time limit and does not follow ctx: a repair that
        // has started is not left half done.
        result = executeRepairAction(job.actionId, admin);
      }
      if (!result.output.empty()) log("repair", result.output);
      if (!result.error.empty()) log("repair", result.error);
      postRepairResult(ctx, client, site, token,
                       {job.id, result.status, result.output, result.error, result.exitCode, result.restart});
      setRepairStatus("waiting", "Action finished: " + job.actionId);
    }
  }
}

}  // namespace velto
