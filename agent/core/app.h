#pragma once
// The App: the one object that holds everything that changes while the agent runs
// (the live State, the event-stream subscribers, run control, settings, the page's
// posted results, the system map, upload and repair bookkeeping), guarded by the one
// mutex `mu_`. It runs the stages it is given at construction (each through an
// AppStageHost, core/app_stage_host.h) and is the host of the sites layer
// (RemoteHost), whose functions it is given too.
//
// A run is a pipeline (run.cpp): its plan (run_plan.h), the stages' outcomes, the
// report made from what the run gathered (build_report.h), saving, publishing.
//
// Locking rules: every public method takes `mu_` for its whole body, except those
// ending in Locked, which expect it held. `mu_` is not re-entrant, and it is never
// held across a network request, a child process or a wait. Every change of the
// State ends with broadcastLocked(): the State is encoded once and offered to every
// subscriber's bounded queue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/background_tasks.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json_value.h"
#include "base/subscriber_queue.h"
#include "core/id_source.h"
#include "core/records.h"
#include "core/remote_host.h"
#include "core/run_facts.h"
#include "core/run_plan.h"
#include "core/settings.h"
#include "core/stage_host.h"
#include "core/status.h"
#include "core/tuning.h"
#include "platform/clock.h"

namespace velto {

/// The overall progress percent of a stage list: the weighted mean of the stages'
/// progress, truncated toward zero and clamped to 0..100; 0 when no stage has weight.
std::int64_t overallPercent(const std::vector<Stage>& stages);

class App : public RemoteHost {
 public:
  /// newApp: the State starts "idle" with the mode's stage list, the platform name
  /// and the elevation check's answer. `stages` declares every stage a run may reach
  /// and the catalogue the State lists (the stages layer's defaultStageTable(), or a
  /// test's own; without it the catalogue is empty);
  /// `remote` publishes reports and runs the repair channel (defaultRemoteServices();
  /// without it an upload fails and no repair channel runs).
  explicit App(Settings settings, StageTable stages = {}, RemoteServices remote = {});
  /// Cancels everything it then waits for: the run, the repair loop and an upload in
  /// flight; neither starts any more once destruction has begun.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Settings& settings() const override { return settings_; }
  /// "benchmark" in benchmark mode, else "test".
  std::string runNoun() const;
  /// The site this mode talks to: -benchmark-site in benchmark mode, else -site.
  const std::string& modeSite() const;

  // --- State, subscribers and the stage contract -----------------------------------

  /// The State as JSON, or "" when it cannot be encoded.
  std::string snapshotJSON();
  /// A copy of the State and whether a report upload is under way (the automatic one
  /// after a run included), taken together under the lock: a run's end and the claim
  /// of its upload happen under one lock too, so a "done" state seen with no upload
  /// under way already holds the upload's outcome.
  struct StateView {
    State state;
    bool uploading = false;
  };
  StateView stateView();
  Subscription subscribe();
  void unsubscribe(const Subscription& queue);

  void log(const std::string& level, const std::string& message) override;
  void beginStage(const std::string& key, const std::string& message);
  /// Percent clamped to 0..99; a non-empty message becomes the current activity and a "run" log row.
  void progress(const std::string& key, std::int64_t percent, const std::string& message);
  /// Score clamped to 0..100; absent metrics or findings keep the stage's earlier value.
  /// A present spread is recorded with them (in the same broadcast).
  void finishStage(const std::string& key, StageStatus status, std::int64_t score, const std::string& summary,
                   const MetricList& metrics, const FindingList& findings, const SpreadList& spread = std::nullopt);
  void skipStage(const std::string& key, const std::string& reason);
  /// Appends a sample and keeps the newest 240; std::nullopt is a value not measured.
  void addSample(const std::string& label, double t, std::optional<double> cpu, std::optional<double> temp,
                 std::optional<double> disk, std::optional<double> net, double gpu);
  /// Seconds since the current run started, the `t` of a sample.
  double sinceRunStart();

  void setDisplay(const BrowserDisplay& display);
  void setAudio(const std::string& heard, const std::string& device, const std::string& comment);
  /// Waits until `condition` holds (checked at once, then every 200 ms). Returns its
  /// value when `timeout` passes, false as soon as the context ends.
  bool waitFor(const ContextPtr& ctx, std::chrono::steady_clock::duration timeout,
               const std::function<bool()>& condition);
  bool hasDisplay();
  bool hasAudio();
  std::optional<BrowserDisplay> displayValue();
  std::optional<BrowserAudio> audioValue();
  /// The display result posted during this run, waited for up to `timeout`.
  std::optional<BrowserDisplay> waitForDisplay(const ContextPtr& ctx, std::chrono::steady_clock::duration timeout);
  /// The audio answer posted during this run, waited for up to `timeout`.
  std::optional<BrowserAudio> waitForAudio(const ContextPtr& ctx, std::chrono::steady_clock::duration timeout);

  // --- Runs --------------------------------------------------------------------------

  /// Starts a run in the background, or says why not ("a test is already running").
  Error start();
  /// Cancels the current run and the repair loop; waits for neither.
  void stop();
  std::vector<Stage> stagesSnapshot();
  /// Publishes the current run's conditions in the State (run_conditions.h).
  void setConditions(const JsonValue& conditions);
  std::vector<Sample> samplesSnapshot();
  /// Ends the run: "error" with the error's text, else "done" with the report, which
  /// is then handed to the upload in the background.
  void finishRun(std::shared_ptr<const Report> report, const Error& error);
  /// The report of the last successful run, if any.
  std::shared_ptr<const Report> currentReport();
  /// Writes the report file and records its path; a failure is logged, not returned.
  void saveReport(const Report& report);

  // --- Upload and repair channel ---------------------------------------------------

  /// Publishes the report to the mode's site and opens its page; returns the page address.
  Result<std::string> uploadAndOpen(std::shared_ptr<const Report> report);
  /// Sets the repair status; a non-empty message becomes a "repair" log row.
  void setRepairStatus(RepairStatus status, const std::string& message) override;
  void repairRan(const std::string& actionId) override;
  PublishedReport publishedReport() override;
  /// The repair channel of an uploaded scan report; runs until ctx ends.
  void repairLoop(const ContextPtr& ctx);
  /// -confirm-repairs: puts `prompt` into the State's repairConsent and waits until
  /// this PC's page answers, `limit` passes or ctx ends; the prompt is gone from the
  /// State on every way out. Holds no lock while it waits.
  ConsentVerdict askRepairConsent(const ContextPtr& ctx, const RepairConsent& prompt,
                                  std::chrono::milliseconds limit) override;
  /// The answer from this PC's page to the job now waiting. Errors: no job waits, the
  /// job waiting has another id, or it has been answered already.
  Error answerRepairConsent(const std::string& jobId, bool allow);
  void noteRepairJournal(const Error& appended) override;
  std::shared_ptr<void> markRepairUnderway() override;
  ContextPtr resultContext(std::chrono::milliseconds limit) override;
  /// Waits until no repair is under way (markRepairUnderway) or `until` passes; true
  /// when none is. For shutdown, after stop(): a repair that ran still gets its result
  /// to the site. Holds no lock while it waits.
  bool waitForRepairs(std::chrono::steady_clock::time_point until);

  // --- Facts stages share ----------------------------------------------------------

  /// The machine facts the inventory stage published (absent before its first run).
  std::optional<JsonValue> systemMap();
  /// Changes the system map in place under the lock; `edit` must not call back.
  void editSystemMap(const std::function<void(std::optional<JsonValue>& map)>& edit);

#if VELTO_TEST_SEAMS

  /// Runs `hook` on the upload task of each finished run, first thing, before the
  /// upload itself; for tests that need something to happen in between.
  void setBeforeRunUploadForTesting(std::function<void()> hook);
#endif

 private:
  void run(const ContextPtr& ctx);
  /// uploadAndOpen once `uploading_` has been set for it, by the caller or by the end
  /// of run `generation`; writes nothing into the state of a later run.
  Result<std::string> uploadClaimed(std::shared_ptr<const Report> report, std::uint64_t generation);
  // The pipeline of one run: plan, stage outcomes, report, save, publish.
  void runPipeline(const ContextPtr& ctx, std::chrono::steady_clock::time_point runStart);
  // Calls each planned stage between beginStage and finishStage, each with a host of
  // its own over `facts`; false when the run was cancelled.
  bool runStages(const ContextPtr& ctx, const RunPlan& plan, RunFacts& facts);
  Result<StageOutcome> safeStage(const ContextPtr& ctx, const PlannedStage& stage, RunFacts& facts);

  // The time as Settings::clock gives it.
  SystemTime wallNow() const { return settings_.clock->wallNow(); }
  std::chrono::steady_clock::time_point steadyNow() const { return settings_.clock->steadyNow(); }
  // Settings::elevated; false when the program gave none.
  bool elevated() const { return runsElevated(settings_); }

  void broadcastLocked();
  std::int64_t overallLocked() const;
  Stage* findStageLocked(const std::string& key);
  void appendLogLocked(const std::string& level, const std::string& message, bool trim);
  /// Like a trimmed appendLogLocked, except that a row equal to the last one (same
  /// level and text) is counted on that row instead: "text (×3)", stamped with the
  /// newest time. A fault that repeats so fills one row, not the whole log.
  void appendCountedLogLocked(const std::string& level, const std::string& message);
  void recomputePercentLocked();

  const Settings settings_;
  const StageTable stages_;
  const RemoteServices remote_;
  // Ends when destruction begins: the parent of every context the App's tasks run
  // under, the upload's included, so the joins of the destructor cannot wait for ever.
  const std::pair<ContextPtr, CancelFn> lifetime_ = Context::withCancel(Context::background());

  std::mutex mu_;
  bool destroying_ = false;
  std::uint64_t runGeneration_ = 0;  // counts the runs started
  State state_;
  std::set<Subscription> subs_;
  CancelFn cancel_;
  bool running_ = false;
  std::chrono::steady_clock::time_point started_{};
  std::string reportPath_;
  std::optional<BrowserDisplay> display_;
  std::optional<BrowserAudio> audio_;
  std::optional<JsonValue> system_;
  std::string siteReportId_;
  std::string reportURL_;
  std::string accessKey_;
  bool uploading_ = false;
  bool uploaded_ = false;
  CancelFn repairCancel_;
  std::size_t repairsUnderway_ = 0;
  std::condition_variable repairsSettled_;  // with mu_: repairsUnderway_ fell to 0
  std::optional<bool> consentAnswer_;  // the page's answer to state_.repairConsent, once given
  std::function<void()> beforeRunUpload_;

  BackgroundTasks tasks_;  // last member: joined first on destruction
};

}  // namespace velto
