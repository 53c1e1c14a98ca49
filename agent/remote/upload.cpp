// Publishing a finished report to the site of the agent's mode, opening its page and,
// in scan mode, starting the repair channel; and the repair status all of this shows.
#include "remote/upload.h"

#include "core/app.h"
#include "core/build_config.h"
#include "core/catalogue.h"
#include "core/site_url.h"
#include "core/utf8.h"
#include "platform/http_client.h"
#include "probes/powershell.h"
#include "remote/remote_timing.h"

namespace velto {
namespace {

/// The site reads at most this much of an upload reply.
constexpr std::size_t kUploadReplyLimit = 8192;

constexpr const char* kUnexpectedReply = "Upload returned an unexpected response.";

}  // namespace

void App::setRepairStatus(const std::string& status, const std::string& message) {
  std::lock_guard lock(mu_);
  state_.repairStatus = status;
  // Counted: a repair channel fault that repeats (its poll failing again after each
  // pause) would otherwise push everything else out of the log.
  if (!message.empty()) appendCountedLogLocked("repair", message);
  broadcastLocked();
}

Result<std::string> App::uploadAndOpen(std::shared_ptr<const Report> report) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    if (settings_.noUpload) return {{}, Error(kUploadsOffError)};
    if (uploaded_) return {reportURL_, {}};
    if (uploading_) return {{}, Error("upload already in progress")};
    if (!report) return {{}, Error("no report to upload")};
    uploading_ = true;
    generation = runGeneration_;
  }
  return uploadClaimed(std::move(report), generation);
}

Result<std::string> App::uploadClaimed(std::shared_ptr<const Report> report, std::uint64_t generation) {
  // Every way out from here clears the flag, so a failed upload can be tried again.
  struct ClearUploading {
    App& app;
    ~ClearUploading() {
      std::lock_guard lock(app.mu_);
      app.uploading_ = false;
    }
  } clearUploading{*this};

  Result<std::string> json = encodeJson(*report);
  if (json.error) return {{}, json.error};

  const bool benchmark = settings_.mode == kModeBenchmark;
  const std::string& base = benchmark ? settings_.benchmarkSite : settings_.site;
  const std::string endpoint = siteEndpoint(base, benchmark ? "/api/benchmark-runs" : "/api/diagnostics");

  // Bound to no run and no repair loop: only the time limit ends the request, or the
  // end of the App itself.
  platform::HttpClientOptions options;
  options.timeout = remoteTimings().uploadLimit;
  const platform::HttpClient client(options);
  Result<platform::HttpClientResponse> sent =
      client.post(lifetime_.first, endpoint, "application/json", std::move(json.value), {}, kUploadReplyLimit);
  // An address no request can be sent to is a setting's fault, not the site's: the
  // error goes back as it is and the repair status stays.
  if (sent.error && !isRequestAddress(endpoint)) return {{}, sent.error};
  if (sent.error) {
    setRepairStatus("upload-failed", "Upload failed: " + sent.error.text());
    return {{}, sent.error.wrap("upload failed")};
  }
  const platform::HttpClientResponse& response = sent.value;
  if (response.status < 200 || response.status > 299) {
    const std::string body(trimSpace(toValidUtf8(response.body)));
    setRepairStatus("upload-failed", "Upload failed: " + body);
    return {{}, Error("upload failed: " + body)};
  }

  // The benchmark site need only name the run; its page address, when given, must
  // stay on the site like the repair site's, which must give one.
  UploadReply reply;
  const Error decoded = decodeDocument(response.body, reply);
  const bool urlFits = isSitePath(reply.url) || (benchmark && reply.url.empty());
  if (decoded || reply.id.empty() || (!benchmark && reply.accessKey.empty()) || !urlFits) {
    setRepairStatus("upload-failed", kUnexpectedReply);
    return {{}, Error("upload returned an unexpected response")};
  }

  const std::string page = reportPageAddress(base, reply.url, benchmark ? "" : reply.accessKey);
  {
    std::lock_guard lock(mu_);
    // A start is refused while `uploading_` holds, so this does not happen today; it
    // keeps an upload from ever writing into the state of a run it does not belong to.
    if (generation != runGeneration_) return {{}, Error("a new run started during the upload")};
    reportID_ = reply.id;
    accessKey_ = reply.accessKey;
    reportURL_ = page;
    uploaded_ = true;
    // The full address, key included: the key is the report's own capability, there
    // to open that page, and the pages reading the state link to it. The session
    // token is another matter: only the repair loop ever holds it.
    state_.uploadUrl = page;
    state_.repairStatus = benchmark || settings_.once ? kRepairStatusUploaded : "waiting";
  }
  if (settings_.once && !benchmark) {
    setRepairStatus(kRepairStatusUploaded, kOnceUploadedMessage);
  } else if (benchmark) {
    setRepairStatus("uploaded", "Benchmark published. The full result is open on " +
                                    siteHost(build::kBenchmarkSite) + ".");
  } else {
    setRepairStatus("waiting", "Report uploaded. Waiting for a repair session on the website.");
  }

  if (!settings_.noOpen) openBrowser(page);

  if (!benchmark && !settings_.once) {
    std::lock_guard lock(mu_);
    // Not once destruction has begun: its joins would wait for the loop.
    if (!repairCancel_ && !destroying_) {
      auto [ctx, cancel] = Context::withCancel(lifetime_.first);
      repairCancel_ = cancel;
      tasks_.start([this, ctx = ctx] { repairLoop(ctx); });
    }
  }
  return {page, {}};
}

}  // namespace velto
