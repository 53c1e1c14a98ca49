#pragma once
// The App: the one object that holds everything that changes while the agent runs
// (the live State, the event-stream subscribers, run control, settings, the page's
// posted results, facts one stage leaves for a later one, upload and repair
// bookkeeping), guarded by the one mutex `mu_`.
//
// Locking rules: every public method takes `mu_` for its whole body, except those
// ending in Locked, which expect it held. `mu_` is not re-entrant, and it is never
// held across a network request, a child process or a wait. Every change of the
// State ends with broadcastLocked(): the State is encoded once and offered to every
// subscriber's bounded queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/background_tasks.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json_value.h"
#include "core/records.h"
#include "core/subscriber_queue.h"

namespace velto {

namespace platform {
class HttpClient;
}  // namespace platform
struct AgentJob;
struct RepairJournalEntry;
enum class ConsentVerdict;

/// The command-line settings; fixed after start-up, read without the lock.
struct Settings {
  std::string site;           // -site: repair site
  std::string benchmarkSite;  // -benchmark-site
  std::string mode = "benchmark";
  std::int64_t memoryMB = 256;
  std::int64_t diskMB = 256;
  bool noOpen = false;
  std::string latencyTarget = "1.1.1.1:443";  // -latency-target: host:port of the latency probe
  bool confirmRepairs = false;  // -confirm-repairs: each verified repair job waits for Allow at this PC
};

/// What a stage function returns beside its error.
struct Outcome {
  std::string status;  // "done", "warn" or "skipped"
  std::int64_t score = 0;
  std::string summary;
  MetricList metrics;
  FindingList findings;
};

/// The overall progress percent of a stage list: the weighted mean of the stages'
/// progress, truncated toward zero and clamped to 0..100; 0 when no stage has weight.
std::int64_t overallPercent(const std::vector<Stage>& stages);

class App;
/// A stage: a method of App taking the run's context.
using StageFn = Result<Outcome> (App::*)(const ContextPtr&);

class App {
 public:
  /// newApp: the State starts "idle" with the mode's stage list, the platform name
  /// and the elevation check's answer.
  explicit App(Settings settings);
  /// Cancels everything it then waits for: the run, the repair loop and an upload in
  /// flight; neither starts any more once destruction has begun.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Settings& settings() const { return settings_; }
  /// "benchmark" in benchmark mode, else "test".
  std::string runNoun() const;
  /// The site this mode talks to: -benchmark-site in benchmark mode, else -site.
  const std::string& modeSite() const;

  // --- State, subscribers and the stage contract -----------------------------------

  /// The State as JSON, or "" when it cannot be encoded.
  std::string snapshotJSON();
  Subscription subscribe();
  void unsubscribe(const Subscription& queue);

  void log(const std::string& level, const std::string& message);
  void beginStage(const std::string& key, const std::string& message);
  /// Percent clamped to 0..99; a non-empty message becomes the current activity and a "run" log row.
  void progress(const std::string& key, std::int64_t percent, const std::string& message);
  /// Score clamped to 0..100; absent metrics or findings keep the stage's earlier value.
  void finishStage(const std::string& key, const std::string& status, std::int64_t score,
                   const std::string& summary, const MetricList& metrics, const FindingList& findings);
  void skipStage(const std::string& key, const std::string& reason);
  /// Appends a sample and keeps the newest 240.
  void addSample(const std::string& label, double t, double cpu, double temp, double disk, double net, double gpu);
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

  // --- Runs --------------------------------------------------------------------------

  /// Starts a run in the background, or says why not ("a test is already running").
  Error start();
  /// Cancels the current run and the repair loop; waits for neither.
  void stop();
  std::vector<Stage> stagesSnapshot();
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
  void setRepairStatus(const std::string& status, const std::string& message);
  /// The repair channel of an uploaded scan report; runs until ctx ends.
  void repairLoop(const ContextPtr& ctx);
  /// The session token for the uploaded report, or "" when there is none (nothing
  /// uploaded yet, no session open, or any failure of the lookup).
  std::string findRepairSession(const ContextPtr& ctx, const platform::HttpClient& client);
  /// -confirm-repairs: puts the job into the State's repairConsent and waits until
  /// this PC's page answers, `limit` passes or ctx ends; the prompt is gone from the
  /// State on every way out. Holds no lock while it waits.
  ConsentVerdict askRepairConsent(const ContextPtr& ctx, const AgentJob& job, std::chrono::milliseconds limit);
  /// The answer from this PC's page to the job now waiting. Errors: no job waits, the
  /// job waiting has another id, or it has been answered already.
  Error answerRepairConsent(const std::string& jobId, bool allow);

  // --- Stages ------------------------------------------------------------------------

  Result<Outcome> stageInventory(const ContextPtr& ctx);
  Result<Outcome> stageWindows(const ContextPtr& ctx);
  Result<Outcome> stageCPU(const ContextPtr& ctx);
  Result<Outcome> stageMemory(const ContextPtr& ctx);
  Result<Outcome> stageStorage(const ContextPtr& ctx);
  Result<Outcome> stageNetwork(const ContextPtr& ctx);
  Result<Outcome> stagePower(const ContextPtr& ctx);
  Result<Outcome> stageSecurity(const ContextPtr& ctx);
  Result<Outcome> stageStability(const ContextPtr& ctx);
  Result<Outcome> stageGPU(const ContextPtr& ctx);
  Result<Outcome> stageDisplay(const ContextPtr& ctx);
  Result<Outcome> stageAudio(const ContextPtr& ctx);

  /// The machine facts the inventory stage published (absent before its first run).
  std::optional<JsonValue> systemMap();

  /// The stage method bound to a key, or null for an unknown key.
  static StageFn stageFor(const std::string& key);

  /// Replaces the stage method of a key for this App only; for tests that need a
  /// stage which blocks, crashes or returns a fixed outcome.
  void overrideStageForTesting(const std::string& key, std::function<Result<Outcome>(const ContextPtr&)> fn);

  /// Runs `hook` on the upload task of each finished run, first thing, before the
  /// upload itself; for tests that need something to happen in between.
  void setBeforeRunUploadForTesting(std::function<void()> hook);

 private:
  void run(const ContextPtr& ctx);
  /// uploadAndOpen once `uploading_` has been set for it, by the caller or by the end
  /// of run `generation`; writes nothing into the state of a later run.
  Result<std::string> uploadClaimed(std::shared_ptr<const Report> report, std::uint64_t generation);
  Result<Outcome> safeStage(const ContextPtr& ctx, const std::string& key);
  /// Stamps the entry with the time and `event` and appends it to the repair journal;
  /// a failure becomes a "warn" log row.
  void journalRepair(RepairJournalEntry entry, const std::string& event);
  void runSteps(const ContextPtr& ctx, std::chrono::steady_clock::time_point runStart);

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
  double cpuRetention_ = 0;
  double cpuMaxTemp_ = 0;
  std::string reportID_;
  std::string reportURL_;
  std::string accessKey_;
  bool uploading_ = false;
  bool uploaded_ = false;
  CancelFn repairCancel_;
  std::optional<bool> consentAnswer_;  // the page's answer to state_.repairConsent, once given
  std::map<std::string, std::function<Result<Outcome>(const ContextPtr&)>> stageOverrides_;
  std::function<void()> beforeRunUpload_;

  BackgroundTasks tasks_;  // last member: joined first on destruction
};

}  // namespace velto
