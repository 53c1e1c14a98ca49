#pragma once
// The agent's own stage table, for tests of a whole run: every stage bound to a
// function of the test's choosing, or one of them swapped.

#include <stdexcept>
#include <string>
#include <vector>

#include "core/mode.h"
#include "core/stage_host.h"
#include "stages/stage_table.h"

namespace velto::test {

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

}  // namespace velto::test
