#pragma once
// Helpers for tests that build an App: loopback-only settings, fast fake stages and
// polling of the live state.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "core/app.h"
#include "core/app_stage_host.h"
#include "core/catalogue.h"
#include "core/stage_host.h"
#include "support/slow_start.h"
#include "support/status_print.h"
#include "support/test_process.h"

namespace velto::test {

/// Settings whose every address is on loopback (a closed port), so nothing a test
/// starts can reach another machine.
inline Settings loopbackSettings(Mode mode, bool noOpen = true) {
  Settings s;
  s.mode = mode;
  s.site = "http://127.0.0.1:9";
  s.benchmarkSite = "http://127.0.0.1:9";
  s.latencyTarget = "127.0.0.1:9";
  s.noOpen = noOpen;
  // The background load before a run is sampled over 3 ms instead of a second.
  s.tuning.processor.loadSampleEvery = std::chrono::milliseconds(1);
  return s;
}

/// `s` with the probe limits `probes` (by default long enough for a slow start of
/// the fake powershell.exe).
inline Settings withProbes(Settings s, const ProbeLimits& probes = kSlowStartProbes) {
  s.tuning.probes = probes;
  return s;
}

/// A stage that finishes at once with the given status and score.
inline StageFn fixedStage(StageStatus status, std::int64_t score, std::vector<Finding> findings = {}) {
  return [=](StageHost&, const ContextPtr&) {
    return Result<StageOutcome>(StageOutcome{status, score, std::string(statusWord(status)) + " summary",
                                             std::vector<Metric>{{"M", "1", "", ""}}, findings});
  };
}

/// What a run gives one stage, for calling a stage function outside a run: the
/// App's live state under `key`, and facts of its own.
class StageOnApp {
 public:
  StageOnApp(App& app, std::string key) : host_(app, std::move(key), facts_) {}
  StageOnApp(const StageOnApp&) = delete;
  StageOnApp& operator=(const StageOnApp&) = delete;
  operator StageHost&() { return host_; }
  RunFacts& facts() { return facts_; }

 private:
  RunFacts facts_;
  AppStageHost host_;
};

/// The App's state, decoded.
inline JsonValue stateOf(App& app) { return parseJsonDocument(app.snapshotJSON()).value(); }

/// The messages of the App's log rows, oldest first.
inline std::vector<std::string> logMessagesOf(App& app) {
  const JsonValue state = stateOf(app);
  std::vector<std::string> out;
  for (const auto& row : state["log"]) out.push_back(row["message"]);
  return out;
}

/// The stage record of `key` in a decoded state.
inline JsonValue stageIn(const JsonValue& state, const std::string& key) {
  for (const auto& s : state["stages"]) {
    if (s["key"] == key) return s;
  }
  return {};
}

}  // namespace velto::test
