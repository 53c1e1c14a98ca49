// Run orchestration: start and stop, the step list of a run, stage errors and
// crashes, and the end of a run.
#include <algorithm>
#include <chrono>

#include "base/crash.h"
#include "base/vector_kernels.h"
#include "base/vector_kernels.h"
#include "core/app.h"
#include "core/build_facts.h"
#include "core/catalogue.h"
#include "core/report.h"
#include "core/run_conditions.h"
#include "core/scoring.h"
#include "core/upload_texts.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "probes/run_conditions_probe.h"

namespace velto {
namespace {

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
  // The elevation check starts a child process, so it runs before the lock is taken.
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
  reportID_.clear();
  reportURL_.clear();
  accessKey_.clear();

  running_ = true;
  ++runGeneration_;
  started_ = steadyNow();
  State fresh;
  fresh.startedAt = formatLocalRfc3339(wallNow());
  fresh.status = "running";
  fresh.stages = stageDefsFor(settings_.mode, modeSite());
  fresh.log = std::vector<LogEntry>{{formatLogTime(wallNow()), "run", runNoun() + " started"}};
  fresh.samples = std::vector<Sample>{};
  fresh.platform = platform::platformName();
  fresh.admin = admin;
  fresh.site = modeSite();
  fresh.signature = settings_.build.signature;
  if (settings_.noUpload) fresh.repairStatus = kRepairStatusUploadsOff;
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

void App::stop() {
  CancelFn cancel, repairCancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
    repairCancel = repairCancel_;
  }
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

Result<StageOutcome> App::safeStage(const ContextPtr& ctx, const std::string& key) {
  try {
    const auto it = stages_.byKey.find(key);
    if (it == stages_.byKey.end() || !it->second) return {{}, Error("no stage is bound to \"" + key + "\"")};
    return it->second(*this, ctx);
  } catch (...) {
    return {{}, Error("test crashed: " + describeCurrentException())};
  }
}

void App::run(const ContextPtr& ctx) {
  const auto runStart = steadyNow();
  try {
    runSteps(ctx, runStart);
  } catch (...) {
    finishRun(nullptr, Error(runNoun() + " stopped unexpectedly: " + describeCurrentException()));
  }
}

void App::runSteps(const ContextPtr& ctx, std::chrono::steady_clock::time_point runStart) {
  const Mode mode = settings_.mode;
  auto report = std::make_shared<Report>();
  report->version = 1;
  report->kind = modeName(mode);
  report->id = settings_.ids->newId();
  report->createdAt = formatUtc(wallNow());
  report->platform = platform::platformName();
  report->hostname = platform::hostName();
  report->admin = elevated();
  report->environment = jsonObject();
  report->environment["agent"] = agentName(modeName(mode));
  report->environment["version"] = 1;
  report->environment["site"] = modeSite();
  report->environment["admin"] = report->admin;

  const std::vector<std::string> steps = executionOrder(mode, settings_.noOpen);
  JsonValue tests = JsonValue::array();
  for (const Stage& s : stagesSnapshot()) {
    if (s.key != "inventory") tests.push_back(s.key);
  }
  report->environment["tests"] = std::move(tests);
  report->environment["targeted"] = false;
  // The vector width the memory and storage kernels run at on this machine, so that
  // figures from different machines are read alike.
  report->environment["memoryKernel"] = stages_.memoryKernel;
  // The version, commit, build date, embedded velto-gpu and signature of this program.
  report->environment["build"] = buildFactsJson(settings_.build);
  // The buffer and the test file the memory and storage stages were asked for
  // (-memory-mb, -disk-mb): figures measured on a small one move more from run to
  // run, which the pages allow for when they compare two reports.
  report->environment["memoryMb"] = settings_.memoryMB;
  report->environment["diskMb"] = settings_.diskMB;

  // Read before the first stage, so that the run's own load is not counted as
  // background load; shown on the page while the stages run.
  RunConditions conditions;
  conditions.start = gatherStartConditions(settings_.tuning.probes);
  setConditions(conditionsJson(conditions));

  const std::vector<Stage> catalogue = stageDefsFor(mode, modeSite());
  for (const std::string& key : steps) {
    if (ctx->done()) {
      finishRun(nullptr, Error(runNoun() + " cancelled"));
      return;
    }
    std::string label = key;
    for (const Stage& s : catalogue) {
      if (s.key == key) label = s.label;
    }
    beginStage(key, "Starting " + label);
    Result<StageOutcome> result = safeStage(ctx, key);
    if (ctx->done()) {
      // The stage's result is dropped; it stays "running" in the State.
      finishRun(nullptr, Error(runNoun() + " cancelled"));
      return;
    }
    StageOutcome out = std::move(result.value);
    if (result.error) {
      out = StageOutcome{"error", 0, result.error.text(), std::nullopt,
                    std::vector<Finding>{{"critical", key + " test failed", result.error.text(), ""}}};
    }
    if (!out.metrics) out.metrics.emplace();
    if (!out.findings) out.findings.emplace();
    finishStage(key, out.status, out.score, out.summary, out.metrics, out.findings, out.spread);
  }

  for (const Stage& s : stagesSnapshot()) {
    if (s.status == "pending") skipStage(s.key, "Not run in this pass");
  }

  report->stages = stagesSnapshot();
  if (mode == Mode::Benchmark) {
    for (Stage& s : report->stages) s.findings = std::vector<Finding>{};
  } else {
    for (const Stage& s : report->stages) {
      if (s.findings) report->findings.insert(report->findings.end(), s.findings->begin(), s.findings->end());
    }
    if (!report->admin) {
      report->findings.push_back(
          {"warn", "Repair jobs need administrator rights",
           "The agent is running as a standard user. Diagnostics still work, but repair jobs that change Windows "
           "are refused before they run.",
           "Close the agent, right-click VeltoPcRepair.exe and choose Run as administrator, then upload the report "
           "again."});
    }
  }
  report->overall = scoreReport(report->stages);
  if (mode == Mode::Benchmark) report->overall.verdict = benchmarkVerdict(report->overall.percent, report->stages);
  report->durationMs = wholeMillis(steadyNow() - runStart);
  report->samples = samplesSnapshot();
  {
    std::lock_guard lock(mu_);
    report->system = system_ ? *system_ : jsonObject();
  }
  if (report->system.is_object()) {
    if (auto it = report->system.find("hostname"); it != report->system.end() && !jsonText(*it).empty())
      report->hostname = jsonText(*it);
    if (auto it = report->system.find("os"); it != report->system.end()) report->os = jsonText(*it);
  }
  report->evidence = buildEvidence(*report);
  conditions.end = gatherEndConditions(settings_.tuning.probes);
  report->conditions = conditionsJson(conditions);
  setConditions(report->conditions);
  saveReport(*report);
  finishRun(report, {});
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
      state_.status = "error";
      state_.error = error.text();
      state_.current = runNoun() + " stopped";
      appendLogLocked("error", error.text(), false);
    } else {
      state_.status = "done";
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
      uploadClaimed(report, generation);
    });
  }
}

}  // namespace velto
