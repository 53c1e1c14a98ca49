// Run orchestration: start and stop, the pipeline of a run (plan, stage outcomes,
// report, save, publish), stage errors and crashes, and the end of a run.
#include <algorithm>
#include <chrono>

#include "base/crash.h"
#include "core/app.h"
#include "core/app_stage_host.h"
#include "core/build_facts.h"
#include "core/build_report.h"
#include "core/catalogue.h"
#include "core/report.h"
#include "core/run_conditions.h"
#include "core/run_plan.h"
#include "core/run_texts.h"
#include "core/upload_texts.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "probes/run_conditions_probe.h"

namespace velto {
namespace {

// Changes only a first letter from a to z, so "scan" becomes "Scan"; empty text and other first
// characters stay as they are.
std::string capitalised(std::string noun) {
  if (!noun.empty() && noun[0] >= 'a' && noun[0] <= 'z') noun[0] = static_cast<char>(noun[0] - 'a' + 'A');
  return noun;
}

}  // namespace

#if VELTO_TEST_SEAMS
void App::setBeforeRunUploadForTesting(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  beforeRunUpload_ = std::move(hook);
}
#endif

Error App::start() {
  // Settings::elevated is the settings' own function: asked before the lock is taken.
  const bool admin = elevated();
  std::lock_guard lock(mu_);
  if (destroying_) return Error("the agent is shutting down");
  if (running_) return Error("a " + runNoun() + " is already running");
  if (uploading_) return Error("wait for the previous report upload to finish");
  if (repairCancel_) {
    repairCancel_();
    repairCancel_ = nullptr;
  }
  uploaded_ = false;
  siteReportId_.clear();
  reportURL_.clear();
  accessKey_.clear();

  running_ = true;
  ++runGeneration_;
  started_ = steadyNow();
  State fresh;
  fresh.startedAt = formatLocalRfc3339(wallNow());
  fresh.status = RunStatus::Running;
  fresh.stages = stageDefsFor(stages_, settings_.mode, modeSite());
  fresh.log = std::vector<LogEntry>{{formatLogTime(wallNow()), "run", runNoun() + " started"}};
  fresh.samples = std::vector<Sample>{};
  fresh.platform = platform::platformName();
  fresh.admin = admin;
  fresh.site = modeSite();
  fresh.signature = settings_.build.signature;
  if (settings_.noUpload) fresh.repairStatus = RepairStatus::UploadOff;
  fresh.repairJournalError = state_.repairJournalError;  // the journal's trouble outlasts a run
  state_ = std::move(fresh);

  reportPath_.clear();
  display_.reset();
  audio_.reset();

  auto [ctx, cancel] = Context::withCancel(lifetime_.first);
  cancel_ = cancel;
  broadcastLocked();
  tasks_.start([this, ctx = ctx] { run(ctx); });
  return {};
}

// Only signals: running_ stays true until the run task sees the cancelled context and calls
// finishRun, so a start right after a stop can still be refused.
void App::stop() {
  CancelFn cancel, repairCancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
    repairCancel = repairCancel_;
  }
  // Called after the lock is released, on copies; either is empty when there is nothing to cancel.
  if (cancel) cancel();
  if (repairCancel) repairCancel();
}

std::vector<Stage> App::stagesSnapshot() {
  std::lock_guard lock(mu_);
  return state_.stages;
}

void App::setConditions(const JsonValue& conditions) {
  std::lock_guard lock(mu_);
  state_.conditions = conditions;
  broadcastLocked();
}

std::vector<Sample> App::samplesSnapshot() {
  std::lock_guard lock(mu_);
  return state_.samples.value_or(std::vector<Sample>{});
}

std::shared_ptr<const Report> App::currentReport() {
  std::lock_guard lock(mu_);
  return state_.report;
}

Result<StageOutcome> App::safeStage(const ContextPtr& ctx, const PlannedStage& stage, RunFacts& facts) {
  try {
    if (!stage.run) return Error("no stage is bound to \"" + stage.key + "\"");
    AppStageHost host(*this, stage.key, facts, ctx);
    return stage.run(host, ctx);
  } catch (...) {
    return Error("test crashed: " + describeCurrentException());
  }
}

void App::run(const ContextPtr& ctx) {
  const auto runStart = steadyNow();
  try {
    runPipeline(ctx, runStart);
  } catch (...) {
    finishRun(nullptr, Error(runNoun() + " stopped unexpectedly: " + describeCurrentException()));
  }
}

void App::runPipeline(const ContextPtr& ctx, std::chrono::steady_clock::time_point runStart) {
  // 1. The plan, and what the report records of the run's start.
  const RunPlan plan = planRun(stages_, settings_);
  ReportInputs inputs;
  inputs.mode = plan.mode;
  inputs.id = settings_.ids->newId();
  inputs.createdAt = formatUtc(wallNow());
  inputs.platform = platform::platformName();
  inputs.hostname = platform::hostName();
  inputs.admin = elevated();
  inputs.site = plan.site;
  inputs.tests = plan.tests;
  inputs.memoryKernel = stages_.memoryKernel;
  // The version, commit, build date, embedded velto-gpu and signature of this program.
  inputs.build = buildFactsJson(settings_.build);
  // The buffer and the test file the memory and storage stages were asked for
  // (-memory-mb, -disk-mb): figures measured on a small one move more from run to
  // run, which the pages allow for when they compare two reports.
  inputs.memoryMb = settings_.memoryMB;
  inputs.diskMb = settings_.diskMB;

  // Read before the first stage, so that the run's own load is not counted as
  // background load; shown on the page while the stages run.
  ProbeLimits probes = settings_.tuning.probes;
  probes.within = ctx;  // a Stop during these probes ends them at once
  RunConditions conditions;
  conditions.start = gatherStartConditions(probes, *openProcessorReader(settings_.tuning.processor),
                                           settings_.tuning.processor.loadSampleEvery);
  setConditions(conditionsJson(conditions));

  // 2. The stages' outcomes, with facts of this run's own: nothing a stage of an
  // earlier run measured passes for this run's.
  RunFacts facts;
  if (!runStages(ctx, plan, facts)) {
    finishRun(nullptr, Error(runNoun() + " cancelled"));
    return;
  }
  for (const Stage& s : stagesSnapshot()) {
    if (s.status == StageStatus::Pending) skipStage(s.key, kNotRunReason);
  }

  // 3. The report, from what the run gathered.
  inputs.stages = stagesSnapshot();
  inputs.durationMs = wholeMillis(steadyNow() - runStart);
  inputs.samples = samplesSnapshot();
  inputs.system = systemMap();
  conditions.end = gatherEndConditions(probes, *openProcessorReader(settings_.tuning.processor));
  inputs.conditions = conditionsJson(conditions);
  auto report = std::make_shared<const Report>(buildReport(inputs));
  setConditions(report->conditions);

  // 4. Saved, 5. published (and, after it, uploaded in the background).
  saveReport(*report);
  finishRun(report, {});
}

bool App::runStages(const ContextPtr& ctx, const RunPlan& plan, RunFacts& facts) {
  for (const PlannedStage& stage : plan.steps) {
    if (ctx->done()) return false;
    beginStage(stage.key, "Starting " + stage.label);
    Result<StageOutcome> result = safeStage(ctx, stage, facts);
    // The stage's result is dropped; it stays "running" in the State.
    if (ctx->done()) return false;
    StageOutcome out = result.hasValue() ? std::move(result).value() : StageOutcome{};
    if (result.error()) {
      out = StageOutcome{StageStatus::Error, 0, result.error().text(), std::nullopt,
                         std::vector<Finding>{failedStageFinding(stage.key, result.error().text())}};
    }
    if (!out.metrics) out.metrics.emplace();
    if (!out.findings) out.findings.emplace();
    finishStage(stage.key, out.status, out.score, out.summary, out.metrics, out.findings, out.spread);
  }
  return true;
}

void App::finishRun(std::shared_ptr<const Report> report, const Error& error) {
  bool upload = false;
  std::uint64_t generation = 0;
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    running_ = false;
    const auto nowTime = wallNow();
    if (error) {
      state_.status = RunStatus::Error;
      state_.error = error.text();
      state_.current = runNoun() + " stopped";
      appendLogLocked("error", error.text(), false);
    } else {
      state_.status = RunStatus::Done;
      state_.percent = 100;
      state_.current = capitalised(runNoun()) + " complete";
      state_.report = report;
      state_.finishedAt = formatUtc(nowTime);
      if (report) state_.elapsedMs = report->durationMs;
      char line[160];
      std::snprintf(line, sizeof line, "%s complete: %lld/100 grade %s", capitalised(runNoun()).c_str(),
                    static_cast<long long>(report ? report->overall.percent : 0),
                    report ? report->overall.grade.c_str() : "");
      appendLogLocked("ok", line, false);
    }
    // The upload is claimed under the lock that ends the run: a start from this
    // moment on waits for it ("wait for the previous report upload to finish"), and
    // it is bound to this run, whose state alone it may write.
    if (!error && report && settings_.noUpload) appendLogLocked("repair", kUploadsOffMessage, false);
    if (!error && report && !destroying_ && !uploading_ && !uploaded_ && !settings_.noUpload) {
      uploading_ = true;
      upload = true;
      generation = runGeneration_;
      hook = beforeRunUpload_;
    }
    broadcastLocked();
  }
  if (upload) {
    tasks_.start([this, report, generation, hook] {
      if (hook) hook();
      (void)uploadClaimed(report, generation);
    });
  }
}

}  // namespace velto
