// The four repair-site calls of the repair channel.
#include "remote/repair_session.h"

#include "core/json_writer.h"
#include "core/site_url.h"
#include "probes/powershell.h"
#include "remote/remote_timing.h"
#include "remote/upload.h"

namespace velto {
namespace {

constexpr std::size_t kSessionReplyLimit = 4096;
constexpr std::size_t kJobsReplyLimit = 32768;

platform::HeaderFields bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

struct SessionReply {
  std::string token;
};
void decodeFields(FieldReader& r, SessionReply& reply) { r.read("token", reply.token); }

}  // namespace

std::string requestRepairSession(const ContextPtr& ctx, const platform::HttpClient& client,
                                 const std::string& site, const std::string& reportID,
                                 const std::string& accessKey) {
  if (reportID.empty() || accessKey.empty()) return {};
  const Result<platform::HttpClientResponse> sent =
      client.get(ctx, siteEndpoint(site, "/api/agent/session"),
                 {{"x-report-id", reportID}, {"x-report-key", accessKey}}, kSessionReplyLimit);
  if (sent.error || sent.value.status != 200) return {};
  SessionReply reply;
  if (decodeFirstValue(sent.value.body, reply)) return {};
  return reply.token;
}

void pulseRepair(const ContextPtr& ctx, const platform::HttpClient& client, const std::string& site,
                 const std::string& token) {
  JsonWriter w;
  w.beginObject();
  w.key("admin");
  w.boolean(isAdmin());
  w.endObject();
  // Nothing of the reply is needed; reading none of it closes the connection at once.
  (void)client.post(ctx, siteEndpoint(site, "/api/agent/pulse"), "application/json", w.finish().value,
                    bearer(token), 0);
}

Result<std::optional<AgentJob>> nextRepairJob(const ContextPtr& ctx, const platform::HttpClient& client,
                                              const std::string& site, const std::string& token) {
  const Result<platform::HttpClientResponse> sent =
      client.get(ctx, siteEndpoint(site, "/api/agent/jobs"), bearer(token), kJobsReplyLimit);
  if (sent.error) return {std::nullopt, sent.error};
  const int status = sent.value.status;
  if (status == 401 || status == 404) return {std::nullopt, Error(kSessionEnded)};
  if (status != 200) return {std::nullopt, Error("server returned " + std::to_string(status))};

  // Job params are held as doubles, so the canonical text renders 1, 1.0 and 1e0 alike.
  const Result<JsonValue> parsed = parseFirstJsonValue(sent.value.body, JsonNumbers::kDoubles);
  if (parsed.error) return {std::nullopt, parsed.error};
  if (parsed.value.is_null()) return {std::nullopt, {}};  // as good as {"job": null}
  if (!parsed.value.is_object()) {
    std::string mismatch;
    FieldReader::noteMismatch(mismatch, parsed.value, "", "object");
    return {std::nullopt, Error(mismatch)};
  }
  const auto member = parsed.value.find("job");
  if (member == parsed.value.end() || member->is_null()) return {std::nullopt, {}};
  AgentJob job;
  if (Error e = decodeInto(*member, job)) return {std::nullopt, e};
  return {std::move(job), {}};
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
  return w.finish().value;
}

void postRepairResult(const ContextPtr& ctx, const platform::HttpClient& client, const std::string& site,
                      const std::string& token, const RepairResult& result) {
  const std::string url = siteEndpoint(site, "/api/agent/results");
  if (!isRequestAddress(url)) return;
  const std::string body = repairResultBody(result);
  const auto pause = remoteTimings().resultRetryPause;
  for (int attempt = 1; attempt <= kResultAttempts; ++attempt) {
    const Result<platform::HttpClientResponse> sent = client.post(ctx, url, "application/json", body, bearer(token), 0);
    if (!sent.error && sent.value.status > 0 && sent.value.status < 500) return;
    if (attempt == kResultAttempts) return;
    if (ctx && ctx->waitFor(pause)) return;
  }
}

}  // namespace velto
