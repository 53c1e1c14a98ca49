#pragma once
// Helpers for tests that build an App: loopback-only settings, fast fake stages and
// polling of the live state.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "core/app.h"
#include "core/app_stage_host.h"
#include "core/catalogue.h"
#include "core/stage_host.h"
#include "stages/stage_table.h"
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

/// The agent's stage table with `fn` as the function of every stage.
inline StageTable allStages(const StageFn& fn) {
  StageTable table = defaultStageTable();
  for (StageSpec& spec : table.stages) spec.run = fn;
  return table;
}

/// `table` with `fn` as the function of the stage `key` (an empty one unbinds it).
inline StageTable withStage(StageTable table, const std::string& key, StageFn fn) {
  StageSpec* spec = table.find(key);
  if (!spec) throw std::invalid_argument("the stage table has no stage \"" + key + "\"");
  spec->run = std::move(fn);
  return table;
}

/// The keys of the mode's stages in the agent's table, in catalogue order.
inline std::vector<std::string> catalogueKeys(Mode mode) {
  std::vector<std::string> keys;
  for (const StageSpec& spec : defaultStageTable().stages) {
    if (spec.card(mode)) keys.push_back(spec.key);
  }
  return keys;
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

/// The stage record of `key` in a decoded state.
inline JsonValue stageIn(const JsonValue& state, const std::string& key) {
  for (const auto& s : state["stages"]) {
    if (s["key"] == key) return s;
  }
  return {};
}

}  // namespace velto::test
