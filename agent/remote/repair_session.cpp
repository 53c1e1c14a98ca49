// The four repair-site calls of the repair channel.
#include "remote/repair_session.h"

#include "base/json_writer.h"
#include "base/site_url.h"
#include "remote/remote_timing.h"
#include "remote/site_replies.h"
#include "remote/upload.h"

namespace velto {
namespace {

constexpr std::size_t kSessionReplyLimit = 4096;
constexpr std::size_t kJobsReplyLimit = 32768;

platform::HeaderFields bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

}  // namespace

std::string requestRepairSession(const ContextPtr& ctx, const platform::HttpClient& client,
                                 const std::string& site, const std::string& siteReportId,
                                 const std::string& accessKey) {
  if (siteReportId.empty() || accessKey.empty()) return {};
  const platform::HttpClientResponse sent =
      client.get(ctx, siteEndpoint(site, "/api/agent/session"),
                 {{"x-report-id", siteReportId}, {"x-report-key", accessKey}}, kSessionReplyLimit);
  if (sent.error || sent.status != 200) return {};
  return decodeSessionToken(sent.body);
}

void pulseRepair(const ContextPtr& ctx, const platform::HttpClient& client, const std::string& site,
                 const std::string& token, bool admin) {
  JsonWriter w;
  w.beginObject();
  w.key("admin");
  w.boolean(admin);
  w.endObject();
  // Nothing of the reply is needed; reading none of it closes the connection at once.
  (void)client.post(ctx, siteEndpoint(site, "/api/agent/pulse"), "application/json", w.finish().value(),
                    bearer(token), 0);
}

Result<std::optional<AgentJob>> nextRepairJob(const ContextPtr& ctx, const platform::HttpClient& client,
                                              const std::string& site, const std::string& token) {
  const platform::HttpClientResponse sent =
      client.get(ctx, siteEndpoint(site, "/api/agent/jobs"), bearer(token), kJobsReplyLimit);
  if (sent.error) return sent.error;
  const int status = sent.status;
  if (status == 401 || status == 404) return Error(ErrorCode::kRefused, kSessionEnded);
  if (status != 200) return Error("server returned " + std::to_string(status));

  return decodeJobReply(sent.body);
}

std::string repairResultBody(const RepairResult& result) {
  JsonWriter w;
  w.beginObject();
  w.key("error");
  w.string(result.error);
  w.key("exitCode");
  w.integer(result.exitCode);
  w.key("jobId");
  w.string(result.jobId);
  w.key("output");
  w.string(result.output);
  w.key("rebootRequired");
  w.boolean(result.rebootRequired);
  w.key("status");
  w.string(result.status.empty() ? "failed" : result.status);
  w.endObject();
  return w.finish().value();
}

bool postRepairResult(const ContextPtr& ctx, const platform::HttpClient& client, const std::string& site,
                      const std::string& token, const RepairResult& result, std::chrono::milliseconds retryPause) {
  const std::string url = siteEndpoint(site, "/api/agent/results");
  if (!isRequestAddress(url)) return false;
  const std::string body = repairResultBody(result);
  for (int attempt = 1; attempt <= kResultAttempts; ++attempt) {
    const platform::HttpClientResponse sent = client.post(ctx, url, "application/json", body, bearer(token), 0);
    if (!sent.error && sent.status > 0 && sent.status < 500) return true;
    if (attempt == kResultAttempts) return false;
    if (ctx && ctx->waitFor(retryPause)) return false;
  }
  return false;
}

}  // namespace velto
