#include "core/run_plan.h"

#include <algorithm>

namespace velto {

RunPlan planRun(const StageTable& table, const Settings& settings) {
  RunPlan plan;
  plan.mode = settings.mode;
  plan.site = settings.mode == Mode::Benchmark ? settings.benchmarkSite : settings.site;
  std::vector<const StageSpec*> ordered;
  for (const StageSpec& spec : table.stages) {
    if (!spec.card(plan.mode)) continue;
    if (spec.listedAsTest) plan.tests.push_back(spec.key);
    if (spec.needsPage && settings.noOpen) continue;
    ordered.push_back(&spec);
  }
  std::stable_sort(ordered.begin(), ordered.end(), [&](const StageSpec* a, const StageSpec* b) {
    return a->card(plan.mode)->runOrder < b->card(plan.mode)->runOrder;
  });
  for (const StageSpec* spec : ordered) plan.steps.push_back({spec->key, spec->card(plan.mode)->label, spec->run});
  return plan;
}

}  // namespace velto
