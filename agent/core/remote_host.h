#pragma once
// The contract between the App and the sites layer: the report upload and the repair
// channel are functions of the remote layer (agent/remote), given to the App at
// construction, that reach the App only through a RemoteHost. This header and what
// it includes are all of core the remote layer may use (scripts/check-layers),
// the repair journal it writes each job to among them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/records.h"
#include "core/repair_consent.h"
#include "core/repair_journal.h"
#include "core/settings.h"
#include "core/status.h"

namespace velto {

/// A report the site accepted: the site's own id of it (not the agent's `Report::id`)
/// and its access key (none from the benchmark site) as the site gave them, and the
/// address of its page there.
struct PublishedReport {
  std::string siteReportId;
  std::string accessKey;
  std::string page;
};

class RemoteHost {
 public:
  virtual ~RemoteHost() = default;

  virtual const Settings& settings() const = 0;
  virtual void log(const std::string& level, const std::string& message) = 0;
  /// Sets the repair status; a non-empty message becomes a "repair" log row (a row
  /// that repeats the last one is counted on it).
  virtual void setRepairStatus(RepairStatus status, const std::string& message) = 0;
  /// A repair job ran its action (to any end): recorded in the State's
  /// repairsSinceReport, so the pages know that the report on screen is from before it.
  virtual void repairRan(const std::string& actionId) = 0;
  /// The report the last upload published (empty fields before any).
  virtual PublishedReport publishedReport() = 0;
  /// -confirm-repairs: shows `prompt` on this PC's page and waits for its answer, at
  /// most `limit`, and no longer than ctx.
  virtual ConsentVerdict askRepairConsent(const ContextPtr& ctx, const RepairConsent& prompt,
                                          std::chrono::milliseconds limit) = 0;
  /// How the last append to the repair journal went: an error is shown in the State
  /// (repairJournalError) and logged as a "warn" row "Repair journal: <text>"; a
  /// success clears what the State showed.
  virtual void noteRepairJournal(const Error& appended) = 0;
  /// Marks a repair under way, from its start until its result is posted or given
  /// up: shutdown waits for it a bounded time. The mark ends when the handle drops.
  virtual std::shared_ptr<void> markRepairUnderway() = 0;
  /// A context for posting the result of a repair that ran: it ends after `limit` or
  /// when the App is destroyed, not with the repair channel.
  virtual ContextPtr resultContext(std::chrono::milliseconds limit) = 0;
};

/// The sites layer as the App uses it.
struct RemoteServices {
  /// Sends `report` to the mode's site. A failure the site is to blame for has set
  /// the repair status "upload-failed" before it returns.
  std::function<Result<PublishedReport>(RemoteHost& host, const ContextPtr& ctx, const Report& report)> publish;
  /// The repair channel of the published scan report; runs until ctx ends.
  std::function<void(RemoteHost& host, const ContextPtr& ctx)> repairChannel;
};

}  // namespace velto
