// Publishing a finished report to the site of the agent's mode: the request, the
// repair status of a failure the site is to blame for, and the page address made from
// the site's reply.
#include "remote/upload.h"

#include "base/build_config.h"
#include "base/site_url.h"
#include "base/utf8.h"
#include "platform/http_client.h"
#include "remote/remote_timing.h"

namespace velto {
namespace {

/// The site reads at most this much of an upload reply.
constexpr std::size_t kUploadReplyLimit = 8192;

constexpr const char* kUnexpectedReply = "Upload returned an unexpected response.";

}  // namespace

Result<PublishedReport> publishReport(RemoteHost& host, const ContextPtr& ctx, const Report& report) {
  Result<std::string> json = encodeJson(report);
  if (json.error()) return json.error();

  const Settings& settings = host.settings();
  const bool benchmark = settings.mode == Mode::Benchmark;
  const std::string& base = benchmark ? settings.benchmarkSite : settings.site;
  const std::string endpoint = siteEndpoint(base, benchmark ? "/api/benchmark-runs" : "/api/diagnostics");

  platform::HttpClientOptions options;
  options.timeout = settings.tuning.remote.uploadLimit;
  const platform::HttpClient client(options);
  platform::HttpClientResponse sent =
      client.post(ctx, endpoint, "application/json", std::move(json.value()), {}, kUploadReplyLimit);
  // An address no request can be sent to is a setting's fault, not the site's: the
  // error goes back as it is and the repair status stays.
  if (sent.error && !isRequestAddress(endpoint)) return sent.error;
  if (sent.error) {
    host.setRepairStatus(RepairStatus::UploadFailed, "Upload failed: " + sent.error.text());
    return sent.error.wrap("upload failed");
  }
  const platform::HttpClientResponse& response = sent;
  if (response.status < 200 || response.status > 299) {
    const std::string body(trimSpace(toValidUtf8(response.body)));
    host.setRepairStatus(RepairStatus::UploadFailed, "Upload failed: " + body);
    return Error("upload failed: " + body);
  }

  // The benchmark site need only name the run; its page address, when given, must
  // stay on the site like the repair site's, which must give one.
  UploadReply reply;
  const Error decoded = decodeDocument(response.body, reply);
  const bool urlFits = isSitePath(reply.url) || (benchmark && reply.url.empty());
  if (decoded || reply.siteReportId.empty() || (!benchmark && reply.accessKey.empty()) || !urlFits) {
    host.setRepairStatus(RepairStatus::UploadFailed, kUnexpectedReply);
    return Error("upload returned an unexpected response");
  }
  return PublishedReport{reply.siteReportId, reply.accessKey, reportPageAddress(base, reply.url, benchmark ? "" : reply.accessKey)};
}

}  // namespace velto
