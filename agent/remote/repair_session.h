#pragma once
// The repair site's calls of the repair channel: the session lookup, the pulse, the
// job poll and the result post. Each goes to the repair site's base address (without
// its trailing "/") and, except the lookup, carries the session token as
// "Authorization: Bearer <token>". None of them writes the token, the report's access
// key or a reply body into an error text beyond what the site itself sent.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/http_client.h"
#include "remote/agent_job.h"

namespace velto {

/// The error text of a job poll answered 401 or 404: the session is gone. The error
/// carries ErrorCode::kRefused, which no other failure of the poll does.
inline constexpr const char* kSessionEnded = "session ended";

/// The session token for an uploaded report, or "" when no session is open: any
/// failure, any status but 200, or a reply that is not {"token": text} within its
/// first 4,096 bytes. The token itself may be "" too, which also means no session.
std::string requestRepairSession(const ContextPtr& ctx, const platform::HttpClient& client,
                                 const std::string& site, const std::string& siteReportId,
                                 const std::string& accessKey);

/// Tells the site whether the agent runs elevated (`admin`, Settings::elevated). The
/// reply and every failure are ignored.
void pulseRepair(const ContextPtr& ctx, const platform::HttpClient& client, const std::string& site,
                 const std::string& token, bool admin);

/// The next job, or none when the site has none. Errors: the request's own error,
/// the decoding error of a 200 reply (first JSON value of its first 32,768 bytes),
/// "session ended" for 401 and 404, "server returned <status>" for anything else.
Result<std::optional<AgentJob>> nextRepairJob(const ContextPtr& ctx, const platform::HttpClient& client,
                                              const std::string& site, const std::string& token);

/// What is posted back for one job.
struct RepairResult {
  std::string jobId;
  std::string status;  // "done" or "failed"; "" is sent as "failed"
  std::string output;
  std::string error;
  std::int64_t exitCode = 0;
  bool rebootRequired = false;
};

/// The result body: exactly "error", "exitCode", "jobId", "output",
/// "rebootRequired", "status", in that order, compact.
std::string repairResultBody(const RepairResult& result);

/// Posts a result, up to kResultAttempts times: a reply below 500 counts as
/// delivered; no reply or 500 and above is tried again after a pause, unless ctx
/// ends first (`retryPause`, RemoteTimings::resultRetryPause). A request that cannot
/// be made at all is not retried. True when the result was delivered.
bool postRepairResult(const ContextPtr& ctx, const platform::HttpClient& client, const std::string& site,
                      const std::string& token, const RepairResult& result, std::chrono::milliseconds retryPause);

}  // namespace velto
