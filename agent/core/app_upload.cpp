// The App's side of publishing a finished report: one upload at a time, bound to the
// run it belongs to; then the page opened and, in scan mode, the repair channel
// started. The upload itself and the channel are the sites layer's (RemoteServices).
#include "base/site_url.h"
#include "core/app.h"
#include "core/upload_texts.h"
#include "platform/browser.h"

namespace velto {

void App::setRepairStatus(RepairStatus status, const std::string& message) {
  std::lock_guard lock(mu_);
  state_.repairStatus = status;
  // Counted: a repair channel fault that repeats (its poll failing again after each
  // pause) would otherwise push everything else out of the log.
  if (!message.empty()) appendCountedLogLocked("repair", message);
  broadcastLocked();
}

void App::repairRan(const std::string& actionId) {
  // Bounded like the log: a site handing out jobs without end cannot grow the State.
  constexpr std::size_t kKept = 100;
  std::lock_guard lock(mu_);
  std::vector<std::string>& ran = state_.repairsSinceReport;
  ran.push_back(actionId);
  if (ran.size() > kKept) ran.erase(ran.begin(), ran.end() - static_cast<std::ptrdiff_t>(kKept));
  broadcastLocked();
}

PublishedReport App::publishedReport() {
  std::lock_guard lock(mu_);
  return {siteReportId_, accessKey_, reportURL_};
}

Result<std::string> App::uploadAndOpen(std::shared_ptr<const Report> report) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    if (settings_.noUpload) return Error(kUploadsOffError);
    if (uploaded_) return reportURL_;
    if (uploading_) return Error("upload already in progress");
    if (!report) return Error("no report to upload");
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

  if (!remote_.publish) return Error("this agent has no site to upload to");
  // Bound to no run and no repair loop: only the time limit ends the request, or the
  // end of the App itself.
  Result<PublishedReport> published = remote_.publish(*this, lifetime_.first, *report);
  if (published.error()) return published.error();
  const PublishedReport& reply = published.value();

  const bool benchmark = settings_.mode == Mode::Benchmark;
  {
    std::lock_guard lock(mu_);
    // A start is refused while `uploading_` holds, so this does not happen today; it
    // keeps an upload from ever writing into the state of a run it does not belong to.
    if (generation != runGeneration_) return Error("a new run started during the upload");
    siteReportId_ = reply.siteReportId;
    accessKey_ = reply.accessKey;
    reportURL_ = reply.page;
    uploaded_ = true;
    // The full address, key included: the key is the report's own capability, there
    // to open that page, and the pages reading the state link to it. The session
    // token is another matter: only the repair loop ever holds it.
    state_.uploadUrl = reply.page;
    state_.repairStatus = benchmark || settings_.once ? RepairStatus::Uploaded : RepairStatus::Waiting;
  }
  if (settings_.once && !benchmark) {
    setRepairStatus(RepairStatus::Uploaded, kOnceUploadedMessage);
  } else if (benchmark) {
    setRepairStatus(RepairStatus::Uploaded,
                    "Benchmark published. The full result is open on " + siteHost(settings_.benchmarkSite) + ".");
  } else {
    setRepairStatus(RepairStatus::Waiting, "Report uploaded. Waiting for a repair session on the website.");
  }

  if (!settings_.noOpen) platform::openBrowser(reply.page);

  if (!benchmark && !settings_.once) {
    std::lock_guard lock(mu_);
    // Not once destruction has begun: its joins would wait for the loop.
    if (!repairCancel_ && !destroying_) {
      auto [ctx, cancel] = Context::withCancel(lifetime_.first);
      repairCancel_ = cancel;
      tasks_.start([this, ctx = ctx] { repairLoop(ctx); });
    }
  }
  return reply.page;
}

void App::repairLoop(const ContextPtr& ctx) {
  if (remote_.repairChannel) remote_.repairChannel(*this, ctx);
}

void App::noteRepairJournal(const Error& appended) {
  std::lock_guard lock(mu_);
  if (!appended && state_.repairJournalError.empty()) return;  // nothing to show, nothing to clear
  state_.repairJournalError = appended ? appended.text() : std::string();
  if (appended) appendLogLocked("warn", "Repair journal: " + appended.text(), true);
  broadcastLocked();
}

std::shared_ptr<void> App::markRepairUnderway() {
  {
    std::lock_guard lock(mu_);
    ++repairsUnderway_;
  }
  // A shared_ptr calls its deleter at the end even for a null pointer.
  return std::shared_ptr<void>(nullptr, [this](void*) {
    {
      std::lock_guard lock(mu_);
      --repairsUnderway_;
    }
    repairsSettled_.notify_all();
  });
}

ContextPtr App::resultContext(std::chrono::milliseconds limit) {
  return Context::withTimeout(lifetime_.first, limit).first;
}

bool App::waitForRepairs(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  return repairsSettled_.wait_until(lock, until, [this] { return repairsUnderway_ == 0; });
}

}  // namespace velto
