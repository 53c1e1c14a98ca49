#pragma once
// The first step of a run: what it will execute, fixed from the stage table and the
// settings before its first stage.

#include <string>
#include <vector>

#include "core/mode.h"
#include "core/settings.h"
#include "core/stage_host.h"

namespace velto {

/// One stage the run calls.
struct PlannedStage {
  std::string key;
  std::string label;  // its card's, for the "Starting <label>" row
  StageFn run;        // empty when the table binds none: the stage then fails
};

/// What a run executes and what its report says of it.
struct RunPlan {
  Mode mode = Mode::Benchmark;
  std::string site;  // the mode's site: -benchmark-site in benchmark mode, else -site
  /// The mode's stages in run order; without the page (-no-open) those that need
  /// it are left out (they are marked skipped at the end).
  std::vector<PlannedStage> steps;
  /// The keys the report's environment lists as its "tests": the mode's catalogue
  /// in card order, stages left out of the steps included.
  std::vector<std::string> tests;
};

/// The plan of a run of `settings.mode` over `table`. Stages of the same run order
/// keep the table's order.
RunPlan planRun(const StageTable& table, const Settings& settings);

}  // namespace velto
