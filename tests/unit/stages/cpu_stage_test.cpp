#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/text_format.h"
#include "core/app.h"
#include "platform/system_info.h"
#include "stages/cpu_result.h"
#include "stages/cpu_workload.h"
#include "stages/stage_cpu.h"
#include "stages/stage_table.h"
#include "support/app_fixture.h"
#include "support/fixed_processor.h"
#include "support/outcome_lookup.h"
#include "support/test_process.h"

namespace velto {
namespace {

using test::metric;
using test::titlesOf;

using namespace std::chrono_literals;

// Rates well above the references, so without scaling the score is 100.
CpuMeasurements fast(double retention, double peak = 60) {
  CpuMeasurements m;
  m.single = 2e9;
  m.all = 8e9;
  m.workers = 4;
  m.first = 8e9;
  m.last = 8e9 * retention;
  m.retention = retention;
  m.peakTempC = peak;
  m.loadSum = 1000;
  return m;
}

TEST(CpuResult, RetentionScalesBelowPointEightAndWarnsBelowPointSevenFive) {
  struct Case {
    double retention;
    std::int64_t score;
    bool slowdown;
    const char* retained;
  };
  const Case cases[] = {
      {0, 100, false, "0%"},      // a first interval of nothing: no scaling, no finding
      {0.5, 77, true, "50%"},     // 100 × 0.775
      {0.75, 88, false, "75%"},   // 100 × 0.8875, and no finding at exactly 0.75
      {0.7499, 88, true, "75%"},  // 100 × 0.887455
      {0.8, 100, false, "80%"},   // 0.8 itself is not scaled
      {1.004, 100, false, "100%"},
      // A sustained load does not speed up: more than 100 % is noise, shown as such.
      {1.1, 100, false, "100% (110% measured: noise)"},
  };
  for (const Case& c : cases) {
    const StageOutcome out = judgeCPU(fast(c.retention));
    EXPECT_EQ(out.status, StageStatus::Done);
    EXPECT_EQ(out.score, c.score) << c.retention;
    EXPECT_EQ(metric(out, "Retention")->value, c.retained) << c.retention;
    const bool warned = !titlesOf(out).empty() && titlesOf(out).front() == "CPU slows under sustained load";
    EXPECT_EQ(warned, c.slowdown) << c.retention;
  }
  const StageOutcome slow = judgeCPU(fast(0.7499));
  EXPECT_EQ((*slow.findings)[0],
            (Finding{"warn", "CPU slows under sustained load",
                     "The last interval kept 75% of the first interval's throughput. Check cooling, dust, power plan "
                     "and charger.",
                     "Clean the cooler, confirm the laptop is on mains power, and check the Windows power plan."}));
}

TEST(CpuResult, ThermalLimitAtNinetyFive) {
  EXPECT_TRUE(titlesOf(judgeCPU(fast(1, 94.9))).empty());
  const StageOutcome hot = judgeCPU(fast(1, 95));
  ASSERT_EQ(hot.findings->size(), 1u);
  EXPECT_EQ((*hot.findings)[0],
            (Finding{"critical", "ACPI thermal zone reached the thermal limit",
                     "The ACPI thermal zone reported 95\u00b0C under load. The CPU may be throttling to protect itself.",
                     "Stop the test, clean the cooler and replace thermal paste if the temperature stays high."}));
  EXPECT_EQ(hot.score, 100) << "findings do not change the score";
  EXPECT_EQ(metric(hot, "Peak temperature (ACPI thermal zone)")->value, "95.0");
}

TEST(CpuResult, AZoneNeverReadIsUnknownNotCool) {
  CpuMeasurements m = fast(1, 0);  // no interval read a zone (Wine's PDH has none)
  const StageOutcome none = judgeCPU(m);
  EXPECT_EQ((*none.metrics)[6], (Metric{"Peak temperature (ACPI thermal zone)", "Unknown", "", ""}));
  EXPECT_EQ(none.score, 100);
  EXPECT_TRUE(titlesOf(none).empty());
  m.tempReadings = 3;  // three intervals read it, at 0 °C or below: a reading stands
  EXPECT_EQ((*judgeCPU(m).metrics)[6], (Metric{"Peak temperature (ACPI thermal zone)", "0.0", "\u00b0C", ""}));
  m.peakTempC = 71.25;
  EXPECT_EQ((*judgeCPU(m).metrics)[6], (Metric{"Peak temperature (ACPI thermal zone)", "71.2", "\u00b0C", ""}));
}

TEST(CpuResult, ScoreSharesSaturateAtTheirWeights) {
  struct Case {
    double single, all;
    int workers;
    std::int64_t score;
  };
  const Case cases[] = {
      {5e12, 5e12, 2, 100},    // each share saturates: 45 + 55
      {5e12, 0, 2, 45},
      {0, 5e12, 2, 55},
      {250e6, 500e6, 2, 49},   // 50 × 45 ÷ 100 = 22, 50 × 55 ÷ 100 = 27 (truncated)
      {500e6, 500e6, 1, 100},  // one logical processor: the all-core reference is 500 million
      {500e6, 500e6, 2, 72},   // 45 + 50 × 55 ÷ 100
      {0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    CpuMeasurements m;
    m.single = c.single;
    m.all = c.all;
    m.workers = c.workers;
    EXPECT_EQ(cpuScore(m), c.score) << c.single << " " << c.all << " " << c.workers;
  }
}

TEST(CpuResult, MetricsFindingsAndSummaryText) {
  CpuMeasurements m;
  m.single = 24.96e6;  // below 25 million: low single-core finding
  m.all = 49.94e6;
  m.workers = 2;
  m.first = 25e6;
  m.last = 20e6;
  m.retention = cpuRetention(m.first, m.last);
  m.peakTempC = 71.25;
  m.loadSum = 985;
  const StageOutcome out = judgeCPU(m);
  EXPECT_EQ(*out.metrics, (std::vector<Metric>{{"Single-core", "25.0", "Mops/s", "", "cpu.singleCore"},
                                               {"All-core", "49.9", "Mops/s", "", "cpu.allCore"},
                                               {"Workers", "2", "", ""},
                                               {"Stress first", "25.0", "Mops/s", ""},
                                               {"Stress last", "20.0", "Mops/s", ""},
                                               {"Retention", "80%", "", ""},
                                               {"Peak temperature (ACPI thermal zone)", "71.2", "\u00b0C", ""},
                                               {"Average load", "98%", "", ""}}));
  EXPECT_EQ(titlesOf(out), (std::vector<std::string>{"Single-core throughput is low"}));
  EXPECT_EQ(out.summary, "25.0 Mops/s single \u00b7 49.9 Mops/s all-core \u00b7 80% retained under load");
  // The effective clock, where it was read, is the mean of its readings, last.
  m.clockSumMhz = 3 * 4187.4 + 4012.6;
  m.clockReadings = 4;
  EXPECT_EQ(judgeCPU(m).metrics->back(), (Metric{"Clock under load", "4144", "MHz", ""}));
  EXPECT_EQ(cpuRetention(0, 5), 0);
  EXPECT_EQ(cpuRetention(4, 3), 0.75);
}

TEST(CpuWorkload, EndedContextOrNoWorkersCountNothing) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  EXPECT_EQ(benchmarkOps(ctx, 4, 1h), 0) << "the context is tested before the first batch";
  EXPECT_EQ(benchmarkOps(Context::background(), 0, 10ms), 0);
  EXPECT_EQ(benchmarkOps(Context::background(), 1, 0ms), 0);
}

TEST(CpuWorkload, CountsWholeBatchesPerNominalSecond) {
  const double rate = benchmarkOps(Context::background(), 2, 20ms);
  const double ops = rate * 0.020;
  EXPECT_GE(ops, static_cast<double>(kOpsPerBatch)) << "every worker completes the batch it began";
  const double batches = ops / static_cast<double>(kOpsPerBatch);
  EXPECT_NEAR(batches, std::round(batches), 1e-6);
}

TEST(CpuWorkload, SustainedLoadCountsEachWindowAndKeepsWorkingBetweenThem) {
  SustainedLoad load(Context::background(), 2);
  const auto start = std::chrono::steady_clock::now();
  const double rate = load.measureWindow(50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms) << "a window lasts its whole length";
  const double batches = rate * 0.050 / static_cast<double>(kOpsPerBatch);
  EXPECT_NEAR(batches, std::round(batches), 1e-6) << "whole batches per nominal window";
  EXPECT_GT(batches, 0);
  // Between windows, where the stage reads its sensors, the workers go on.
  const std::uint64_t before = load.ops();
  EXPECT_TRUE(test::eventually([&] { return load.ops() > before; }));
  EXPECT_EQ(load.measureWindow(0ms), 0);
}

TEST(CpuWorkload, ATimelinesWindowsEndAtFixedTimesAndCountEveryBatchOnce) {
  SustainedLoad load(Context::background(), 2);
  const std::uint64_t before = load.ops();
  const auto start = std::chrono::steady_clock::now();
  load.startTimeline(40ms);
  double counted = 0;
  for (int i = 1; i <= 3; ++i) {
    const double rate = load.nextWindow();
    // Each window ends where the timeline puts it, not a window after the caller's
    // own work between two windows.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms * i);
    const double batches = rate * 0.040 / static_cast<double>(kOpsPerBatch);
    EXPECT_NEAR(batches, std::round(batches), 1e-6) << "whole batches per nominal window";
    counted += rate * 0.040;
    std::this_thread::sleep_for(15ms);  // the caller reads its sensors
  }
  // The windows split the batches between them: none is counted twice.
  EXPECT_LE(counted, static_cast<double>(load.ops() - before) + 0.5);
  EXPECT_GT(counted, 0);
}

TEST(CpuWorkload, SustainedLoadStopsOnCancellation) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  SustainedLoad load(ctx, 2);
  cancel();
  // The window ends with the context; the workers stop after their current batch.
  load.measureWindow(1h);
  const std::uint64_t settled = load.ops();
  std::this_thread::sleep_for(50ms);
  EXPECT_LE(load.ops(), settled + 2 * kOpsPerBatch);
}

// The stage through the App, with short phases, the fake powershell.exe on PATH and
// every start of it logged: the stage must start none.
class CpuStage : public ::testing::Test {
 protected:
  static Settings settings() {
    Settings s = test::loopbackSettings(Mode::Benchmark);
    s.tuning.cpu = {20ms, 20ms, 5ms};
    return s;
  }
  static Settings withReading(platform::ProcessorReading reading) {
    Settings s = settings();
    s.tuning.processor = test::fixedProcessor(reading);
    return s;
  }
  static std::vector<std::string> messages(App& app) { return test::logMessagesOf(app); }
  std::string startsLogged() const { return test::readFile(calls_).value_or(""); }

  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  test::TempDir dir_;
  std::string calls_ = dir_.file("powershell-starts.txt");
  test::ScopedEnv log_{"VELTO_FAKE_PS_CALLS", calls_};
  // A PowerShell that were asked would hold for 400 ms and fail.
  test::ScopedEnv slow_{"VELTO_FAKE_PS", "#fake:sleep=400\n#fake:exit=1"};
};

TEST_F(CpuStage, EachReadingReachesItsSampleTheMetricsAndTheMessage) {
  App app(withReading({97.5, 4187.4, 71.2}), defaultStageTable());
  test::StageOnApp host(app, "cpu");
  const Result<StageOutcome> r = stageCPU(host, Context::background());
  ASSERT_FALSE(r.error()) << r.error().text();
  const StageOutcome& out = r.value();
  EXPECT_EQ(out.status, StageStatus::Done);
  ASSERT_EQ(out.metrics->size(), 9u);
  EXPECT_EQ(metric(out, "Average load")->value, "98%");
  EXPECT_EQ(metric(out, "Peak temperature (ACPI thermal zone)")->value, "71.2");
  EXPECT_EQ(*metric(out, "Clock under load"), (Metric{"Clock under load", "4187", "MHz", ""}));
  EXPECT_EQ(host.facts().cpuPeakTempC, 71.2);

  const std::vector<Sample> samples = app.samplesSnapshot();
  ASSERT_EQ(samples.size(), 10u);
  for (const Sample& s : samples) {
    EXPECT_EQ(s.label, "cpu");
    EXPECT_EQ(s.cpu, 97.5);
    EXPECT_EQ(s.temp, 71.2);
    // What the stage does not measure has no value, not 0.
    EXPECT_FALSE(s.disk);
    EXPECT_FALSE(s.net);
    EXPECT_EQ(s.gpu, 0);
  }
  const std::vector<std::string> rows = messages(app);
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[0].rfind("Warming up ", 0), 0u);
  EXPECT_EQ(rows[1].rfind("Single-core: ", 0), 0u);
  EXPECT_NE(rows[2].find(" Mops/s across "), std::string::npos);
  EXPECT_EQ(rows[12].rfind("Sustained load 10/10 \u00b7 ", 0), 0u);
  EXPECT_TRUE(rows[12].ends_with(" Mops/s \u00b7 ACPI thermal zone 71\u00b0C")) << rows[12];
  EXPECT_EQ(test::stageIn(test::stateOf(app), "cpu")["progress"], 86) << "the last sustained report is 50 + 4 × 9";
  EXPECT_EQ(startsLogged(), "");
}

TEST_F(CpuStage, WhatTheSystemDoesNotTellStaysUnknown) {
  App app(withReading({}), defaultStageTable());  // as under Wine: no clock counter, no thermal zone
  test::StageOnApp host(app, "cpu");
  const StageOutcome out = stageCPU(host, Context::background()).value();
  ASSERT_EQ(out.metrics->size(), 8u) << "no clock metric";
  EXPECT_EQ(metric(out, "Average load")->value, "0%");
  EXPECT_EQ(metric(out, "Peak temperature (ACPI thermal zone)")->value, "Unknown");
  EXPECT_EQ(host.facts().cpuPeakTempC, 0) << "the power stage's 'none'";
  for (const std::string& title : titlesOf(out)) EXPECT_NE(title, "ACPI thermal zone reached the thermal limit");
  // Nothing was read, so the chart has nothing to draw: no value, not 0 % and 0 °C.
  for (const Sample& s : app.samplesSnapshot()) {
    EXPECT_FALSE(s.cpu);
    EXPECT_FALSE(s.temp);
  }
  const std::vector<std::string> rows = messages(app);
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_TRUE(rows[12].ends_with(" Mops/s")) << rows[12];
  EXPECT_EQ(rows[12].find("\u00b0C"), std::string::npos) << "no temperature where none was read";
}

TEST_F(CpuStage, TheSustainedSnapshotsStartNoProcess) {
  // The system's own counters, as the agent reads them.
  App app(settings(), defaultStageTable());
  const Result<StageOutcome> r = stageCPU(test::StageOnApp(app, "cpu"), Context::background());
  ASSERT_FALSE(r.error()) << r.error().text();
  EXPECT_EQ(app.samplesSnapshot().size(), 10u);
  EXPECT_EQ(startsLogged(), "") << "a snapshot started PowerShell";
  // A 5 ms window can end before the counters tick: then it has no load, not 0 %.
  for (const Sample& s : app.samplesSnapshot()) {
    if (!s.cpu) continue;
    EXPECT_GE(*s.cpu, 0);
    EXPECT_LE(*s.cpu, 100);
  }
}

#ifndef _WIN32
// The busy share of all processors from /proc/stat's first line, read by the test
// itself: user nice system idle iowait irq softirq steal, busy = all but idle and iowait.
platform::ProcessorTimes procStat() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  in >> cpu;
  std::uint64_t v[8] = {};
  for (auto& x : v) in >> x;
  platform::ProcessorTimes t;
  for (auto x : v) t.total += x;
  t.busy = t.total - v[3] - v[4];
  return t;
}

TEST_F(CpuStage, OnLinuxTheSnapshotsCarryThisMachinesLoad) {
  // Ten 100 ms windows with every logical processor this process may use loaded:
  // each reading's load is the machine's, as /proc/stat counts it over the same time.
  Settings s = settings();
  s.tuning.cpu = {20ms, 20ms, 100ms};
  App app(s, defaultStageTable());
  const platform::ProcessorTimes before = procStat();
  const StageOutcome out = stageCPU(test::StageOnApp(app, "cpu"), Context::background()).value();
  const platform::ProcessorTimes after = procStat();
  const double machine = 100.0 * static_cast<double>(after.busy - before.busy) /
                         static_cast<double>(after.total - before.total);
  const std::vector<Sample> samples = app.samplesSnapshot();
  ASSERT_EQ(samples.size(), 10u);
  double sum = 0;
  for (const Sample& sample : samples) {
    ASSERT_TRUE(sample.cpu);
    EXPECT_GT(*sample.cpu, 0);
    EXPECT_LE(*sample.cpu, 100);
    sum += *sample.cpu;
  }
  const double mean = sum / 10;
  // The stage's own single-core and all-core phases are in the test's window too,
  // 40 ms of about 1 s.
  EXPECT_NEAR(mean, machine, 15) << "the snapshots read " << mean << "%, /proc/stat " << machine << "%";
  // Our workers alone keep their share of the machine's processors busy.
  const double share = 100.0 * platform::logicalProcessorCount() / static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GE(mean, 0.6 * std::min(share, 100.0));
  EXPECT_EQ(metric(out, "Average load")->value, formatText("%.0f%%", mean));
  EXPECT_EQ(startsLogged(), "");
}
#endif

TEST_F(CpuStage, CancelledBeforeTheAllCorePhaseReturnsTheContextError) {
  App app(settings(), defaultStageTable());
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  const Result<StageOutcome> r = stageCPU(test::StageOnApp(app, "cpu"), ctx);
  EXPECT_EQ(r.error(), Error(ErrorCode::kCancelled, "context canceled"));
  EXPECT_FALSE(r.hasValue());
  EXPECT_TRUE(app.samplesSnapshot().empty());
}

}  // namespace
}  // namespace velto
