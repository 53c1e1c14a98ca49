// Invariants of the agent's stage table, and of the catalogue and run plan made from
// it, instead of rows pinned by index: a new stage must keep them, not edit them.
// The rows' own texts are pinned by the golden reports (tests/fixtures/reports).
#include "stages/stage_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "base/utf8.h"
#include "core/run_plan.h"
#include "support/status_print.h"

namespace velto {
namespace {

using Keys = std::vector<std::string>;

// The orders the stages are known to keep, card order and run order of each mode.
const Keys kBenchmarkCards = {"inventory", "cpu", "memory", "storage", "gpu", "network", "display", "power"};
const Keys kScanCards = {"inventory", "windows", "cpu",   "memory", "storage",  "gpu",
                         "network",   "display", "audio", "power",  "security", "stability"};
const Keys kBenchmarkRun = {"inventory", "cpu", "memory", "storage", "gpu", "network", "display", "power"};
const Keys kScanRun = {"inventory", "windows",  "cpu",       "memory", "storage", "network",
                       "power",     "security", "stability", "gpu",    "display", "audio"};

// `all` restricted to the keys of `known`, in the order of `all`.
Keys keptOf(const Keys& all, const Keys& known) {
  Keys kept;
  for (const std::string& k : all) {
    if (std::find(known.begin(), known.end(), k) != known.end()) kept.push_back(k);
  }
  return kept;
}

Keys cardKeys(const StageTable& table, Mode mode) {
  Keys keys;
  for (const StageSpec& s : table.stages) {
    if (s.card(mode)) keys.push_back(s.key);
  }
  return keys;
}

Keys runKeys(const StageTable& table, Mode mode, bool noOpen) {
  Settings settings;
  settings.mode = mode;
  settings.noOpen = noOpen;
  Keys keys;
  for (const PlannedStage& p : planRun(table, settings).steps) keys.push_back(p.key);
  return keys;
}

std::size_t codePoints(const std::string& text) {
  std::size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(StageTable, EveryKeyIsUniqueAndBoundToAFunction) {
  std::set<std::string> seen;
  for (const StageSpec& s : defaultStageTable().stages) {
    EXPECT_FALSE(s.key.empty());
    EXPECT_TRUE(seen.insert(s.key).second) << "declared twice: " << s.key;
    EXPECT_TRUE(s.run) << s.key << " has no function";
    EXPECT_TRUE(s.benchmark || s.scan) << s.key << " belongs to no mode";
  }
}

TEST(StageTable, EveryCardHasItsLabelIconDescriptionWeightAndAPlaceOfItsOwn) {
  const StageTable table = defaultStageTable();
  for (const Mode mode : {Mode::Benchmark, Mode::Scan}) {
    std::set<int> places;
    for (const StageSpec& s : table.stages) {
      if (!s.card(mode)) continue;
      const StageCard& card = *s.card(mode);
      const std::string where = s.key + " in " + std::string(modeName(mode));
      EXPECT_FALSE(card.label.empty()) << where;
      EXPECT_TRUE(isValidUtf8(card.icon) && codePoints(card.icon) == 1) << where << ": one symbol character";
      EXPECT_FALSE(card.description.empty()) << where;
      EXPECT_GT(card.weight, 0) << where;
      EXPECT_TRUE(places.insert(card.runOrder).second) << where << ": run order " << card.runOrder << " taken";
    }
  }
}

TEST(StageTable, WeightsSumAsTheScoringNeeds) {
  const StageTable table = defaultStageTable();
  auto total = [&](Mode mode) {
    std::int64_t sum = 0;
    for (const StageSpec& s : table.stages) sum += s.card(mode) ? s.card(mode)->weight : 0;
    return sum;
  };
  // The benchmark's weights are shares of 100; every use divides by the sum, so the
  // scan's need only be positive.
  EXPECT_EQ(total(Mode::Benchmark), 100);
  EXPECT_GT(total(Mode::Scan), 0);
}

TEST(StageTable, CardAndRunOrdersKeepTheKnownOrders) {
  const StageTable table = defaultStageTable();
  struct Case {
    Mode mode;
    const Keys& cards;
    const Keys& run;
  };
  for (const Case& c :
       {Case{Mode::Benchmark, kBenchmarkCards, kBenchmarkRun}, Case{Mode::Scan, kScanCards, kScanRun}}) {
    const Keys cards = cardKeys(table, c.mode);
    const Keys run = runKeys(table, c.mode, false);
    EXPECT_EQ(keptOf(cards, c.cards), c.cards) << modeName(c.mode) << ": every known stage, in card order";
    EXPECT_EQ(keptOf(run, c.run), c.run) << modeName(c.mode) << ": every known stage, in run order";
    EXPECT_EQ(std::set<std::string>(run.begin(), run.end()), std::set<std::string>(cards.begin(), cards.end()))
        << modeName(c.mode) << ": a run with the page runs every stage of the catalogue";
  }
}

TEST(StageTable, StagesThatNeedThePageRunOnlyWithItAndLastInAScan) {
  const StageTable table = defaultStageTable();
  bool pageStageSeen = false;
  for (const std::string& key : runKeys(table, Mode::Scan, false)) {
    const bool needsPage = table.find(key)->needsPage;
    EXPECT_TRUE(needsPage || !pageStageSeen) << key << " runs after a stage that needs the page";
    pageStageSeen |= needsPage;
  }
  for (const Mode mode : {Mode::Benchmark, Mode::Scan}) {
    Keys expected;
    for (const std::string& key : runKeys(table, mode, false)) {
      if (!table.find(key)->needsPage) expected.push_back(key);
    }
    EXPECT_EQ(runKeys(table, mode, true), expected) << modeName(mode) << " without the page";
  }
  EXPECT_TRUE(table.find("display")->needsPage);
  EXPECT_TRUE(table.find("audio")->needsPage);
}

TEST(StageTable, TheReportsTestsAreTheCatalogueWithoutTheInventory) {
  const StageTable table = defaultStageTable();
  for (const Mode mode : {Mode::Benchmark, Mode::Scan}) {
    for (const bool noOpen : {false, true}) {
      Settings settings;
      settings.mode = mode;
      settings.noOpen = noOpen;
      Keys expected = cardKeys(table, mode);
      std::erase(expected, "inventory");
      EXPECT_EQ(planRun(table, settings).tests, expected) << modeName(mode) << (noOpen ? " without the page" : "");
    }
  }
}

TEST(RunPlan, StepsCarryTheCardsLabelAndTheModesSite) {
  StageTable table;
  table.stages = {
      {.key = "b", .benchmark = StageCard{"B", "\u2606", "d", 1, 20}, .scan = StageCard{"Bs", "\u2606", "d", 1, 10}},
      {.key = "a", .benchmark = StageCard{"A", "\u2606", "d", 1, 10}},
      {.key = "c", .needsPage = true, .benchmark = StageCard{"C", "\u2606", "d", 1, 5}},
  };
  Settings settings;
  settings.site = "https://repair.test";
  settings.benchmarkSite = "https://bench.test";
  settings.mode = Mode::Benchmark;
  const RunPlan bench = planRun(table, settings);
  ASSERT_EQ(bench.steps.size(), 3u);
  EXPECT_EQ(bench.steps[0].key, "c");
  EXPECT_EQ(bench.steps[1].label, "A");
  EXPECT_EQ(bench.steps[2].label, "B");
  EXPECT_FALSE(bench.steps[2].run) << "no function: the run fails that stage";
  EXPECT_EQ(bench.site, "https://bench.test");
  EXPECT_EQ(bench.tests, (Keys{"b", "a", "c"}));
  settings.mode = Mode::Scan;
  const RunPlan scan = planRun(table, settings);
  ASSERT_EQ(scan.steps.size(), 1u);
  EXPECT_EQ(scan.steps[0].label, "Bs");
  EXPECT_EQ(scan.site, "https://repair.test");
}

}  // namespace
}  // namespace velto
