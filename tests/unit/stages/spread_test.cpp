// The spread of repeated figures. Expected figures were worked out with Node
// (sample standard deviation ÷ mean × 100), not with the code under test.
#include "core/spread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <limits>

#include "core/records.h"
#include "stages/cpu_result.h"
#include "stages/memory_result.h"
#include "stages/stage_network.h"
#include "stages/storage_result.h"

namespace velto {
namespace {

TEST(Spread, FiguresOfRepeats) {
  struct Case {
    std::vector<double> values;
    int decimals;
    double rsd, min, max;
    bool unsteady;
  };
  const Case cases[] = {
      {{10, 10, 10}, 1, 0, 10, 10, false},
      {{9.5, 10.5}, 1, 7.1, 9.5, 10.5, false},             // 7.0711
      {{9, 10, 11}, 0, 10, 9, 11, false},                  // exactly 10 %: not above it
      {{100, 80, 120, 90, 110}, 0, 15.8, 80, 120, true},   // 15.8114
      {{4.2, 4.4, 4.3}, 1, 2.3, 4.2, 4.4, false},          // 2.3256
      {{1, 2, 3, 4, 5}, 0, 52.7, 1, 5, true},              // 52.7046
      {{2000.4, 999.6, 1500}, 0, 33.4, 1000, 2000, true},  // min and max rounded as the metric shows them
      {{0, 0, 0, 0, 0}, 0, 0, 0, 0, false},                // no mean to divide by
  };
  for (const Case& c : cases) {
    const std::optional<Spread> s = spreadOf("Label", "unit", c.values, c.decimals);
    ASSERT_TRUE(s.has_value()) << c.values.size();
    EXPECT_DOUBLE_EQ(s->rsdPercent, c.rsd) << c.values[0];
    EXPECT_DOUBLE_EQ(s->min, c.min) << c.values[0];
    EXPECT_DOUBLE_EQ(s->max, c.max) << c.values[0];
    EXPECT_EQ(s->count, static_cast<std::int64_t>(c.values.size()));
    EXPECT_EQ(s->unsteady, c.unsteady) << c.values[0];
  }
}

TEST(Spread, NoSpreadWithoutRepeatsOrWithABadValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> cases = {{}, {42}, {1, nan, 3}, {1, inf}};
  for (const auto& values : cases) EXPECT_FALSE(spreadOf("L", "u", values, 1).has_value()) << values.size();

  SpreadList list;
  addSpread(list, "L", "u", {42}, 1);
  EXPECT_FALSE(list.has_value());  // a stage with nothing repeated keeps no spread list
  addSpread(list, "Latency", "ms", {12, 14, 13, 12, 14}, 0);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 1u);
}

TEST(Spread, WrittenAfterTheStageFieldsAndOnlyWhenPresent) {
  Stage s;
  s.key = "memory";
  s.status = StageStatus::Done;
  s.metrics = std::vector<Metric>{};
  s.findings = std::vector<Finding>{};
  EXPECT_EQ(encodeJson(s).value(),
            R"({"key":"memory","label":"","description":"","icon":"","weight":0,"status":"done","progress":0,)"
            R"("score":0,"summary":"","metrics":[],"findings":[]})");
  s.durationMs = 1500;
  s.spread = std::vector<Spread>{{"Sequential bandwidth", "GB/s", 2.3, 4.2, 4.4, 3, false}};
  EXPECT_EQ(encodeJson(s).value(),
            R"({"key":"memory","label":"","description":"","icon":"","weight":0,"status":"done","progress":0,)"
            R"("score":0,"summary":"","metrics":[],"findings":[],"durationMs":1500,)"
            R"("spread":[{"label":"Sequential bandwidth","unit":"GB/s","rsdPercent":2.3,"min":4.2,"max":4.4,)"
            R"("count":3,"unsteady":false}]})");
}

// The pages match a figure's spread to its metric by the figure's id: every spread a
// stage writes names the id, the same as its metric's.
TEST(Spread, EachStageSpreadNamesItsMetricsFigure) {
  CpuMeasurements cpu;
  cpu.single = 400e6;
  cpu.all = 1600e6;
  cpu.workers = 4;
  cpu.intervalOps = {1600e6, 1580e6, 1610e6};
  MemoryMeasurements memory;
  memory.bandwidthGBps = 4.1;
  memory.latencyNs = 80;
  memory.passRatesGBps = {4.0, 4.2, 4.1};
  StorageMeasurements storage;
  storage.rates = {1800, 900, 15000, 4300, true};
  storage.rates.randomReadBatchIops = {14800, 15200};
  storage.rates.randomWriteBatchIops = {4200, 4400};
  NetworkMeasurement network;
  network.latencyProbesMs = {12, 14, 13};
  const std::pair<const char*, StageOutcome> outcomes[] = {{"cpu", judgeCPU(cpu)},
                                                           {"memory", judgeMemory(memory)},
                                                           {"storage", judgeStorage(storage)},
                                                           {"network", judgeNetwork(network)}};
  const std::map<std::string, std::vector<std::string>> expected = {
      {"cpu", {"cpu.allCore"}},
      {"memory", {"memory.bandwidth"}},
      {"storage", {"storage.random4kRead", "storage.random4kWrite"}},
      {"network", {"network.latency"}}};
  for (const auto& [key, out] : outcomes) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(out.spread);
    std::vector<std::string> ids;
    for (const Spread& sp : *out.spread) {
      ids.push_back(sp.figure);
      const auto m = std::find_if(out.metrics->begin(), out.metrics->end(),
                                  [&](const Metric& x) { return x.label == sp.label; });
      ASSERT_NE(m, out.metrics->end()) << sp.label;
      EXPECT_EQ(m->figure, sp.figure) << sp.label;
    }
    EXPECT_EQ(ids, expected.at(key));
  }
}

}  // namespace
}  // namespace velto
