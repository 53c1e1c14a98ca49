#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/app.h"
#include "stages/cpu_result.h"
#include "stages/cpu_workload.h"
#include "stages/stage_cpu.h"
#include "stages/stage_table.h"
#include "support/app_fixture.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

const Metric* metric(const StageOutcome& out, const std::string& label) {
  for (const Metric& m : *out.metrics) {
    if (m.label == label) return &m;
  }
  return nullptr;
}

std::vector<std::string> titles(const StageOutcome& out) {
  std::vector<std::string> t;
  for (const Finding& f : *out.findings) t.push_back(f.title);
  return t;
}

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
    const bool warned = !titles(out).empty() && titles(out).front() == "CPU slows under sustained load";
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
  EXPECT_TRUE(titles(judgeCPU(fast(1, 94.9))).empty());
  const StageOutcome hot = judgeCPU(fast(1, 95));
  ASSERT_EQ(hot.findings->size(), 1u);
  EXPECT_EQ((*hot.findings)[0],
            (Finding{"critical", "CPU temperature reached the thermal limit",
                     "A thermal-zone sensor reported 95\u00b0C under load. The CPU may be throttling to protect itself.",
                     "Stop the test, clean the cooler and replace thermal paste if the temperature stays high."}));
  EXPECT_EQ(hot.score, 100) << "findings do not change the score";
  EXPECT_EQ(metric(hot, "Peak temperature")->value, "95.0");
}

TEST(CpuResult, ARefusedThermalZoneReadsAsUnknownNotAsCool) {
  CpuMeasurements m = fast(1, 0);
  m.tempNeedsAdmin = true;  // a standard user: every snapshot's zone was refused
  const StageOutcome refused = judgeCPU(m);
  EXPECT_EQ((*refused.metrics)[6], (Metric{"Peak temperature", "Unknown (needs administrator)", "", ""}));
  EXPECT_EQ(refused.score, 100);
  EXPECT_TRUE(titles(refused).empty());
  m.peakTempC = 71.25;  // one snapshot read a zone after all: the reading stands
  EXPECT_EQ((*judgeCPU(m).metrics)[6], (Metric{"Peak temperature", "71.2", "\u00b0C", ""}));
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
                                               {"Peak temperature", "71.2", "\u00b0C", ""},
                                               {"Average load", "98%", "", ""}}));
  EXPECT_EQ(titles(out), (std::vector<std::string>{"Single-core throughput is low"}));
  EXPECT_EQ(out.summary, "25.0 Mops/s single \u00b7 49.9 Mops/s all-core \u00b7 80% retained under load");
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

// The stage through the App, with short phases and every sensor snapshot failing.
class CpuStage : public ::testing::Test {
 protected:
  void SetUp() override { env_.emplace("VELTO_FAKE_PS", "#fake:exit=1"); }
  static Settings settings() {
    Settings s = test::loopbackSettings(Mode::Benchmark);
    s.tuning.cpu = {20ms, 20ms, 5ms};
    return s;
  }
  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  std::optional<test::ScopedEnv> env_;
};

TEST_F(CpuStage, FailedSnapshotsReadAsZeroLoadAndTemperatureAndLeaveGapsInTheChart) {
  App app(settings(), defaultStageTable());
  const Result<StageOutcome> r = stageCPU(test::StageOnApp(app, "cpu"), Context::background());
  ASSERT_FALSE(r.error()) << r.error().text();
  const StageOutcome& out = r.value();
  EXPECT_EQ(out.status, StageStatus::Done);
  ASSERT_EQ(out.metrics->size(), 8u);
  EXPECT_EQ(metric(out, "Average load")->value, "0%");
  EXPECT_EQ(metric(out, "Peak temperature")->value, "0.0");
  EXPECT_GE(std::stoi(metric(out, "Workers")->value), 1);

  const std::vector<Sample> samples = app.samplesSnapshot();
  ASSERT_EQ(samples.size(), 10u);
  for (const Sample& s : samples) {
    EXPECT_EQ(s.label, "cpu");
    // Nothing was read, so the chart has nothing to draw: no value, not 0 % and 0 °C.
    EXPECT_FALSE(s.cpu);
    EXPECT_FALSE(s.temp);
    EXPECT_FALSE(s.disk);
    EXPECT_FALSE(s.net);
    EXPECT_EQ(s.gpu, 0);
  }
  const JsonValue state = test::stateOf(app);
  std::vector<std::string> messages;
  for (const auto& row : state["log"]) messages.push_back(row["message"]);
  ASSERT_EQ(messages.size(), 13u);
  EXPECT_EQ(messages[0].rfind("Warming up ", 0), 0u);
  EXPECT_EQ(messages[1].rfind("Single-core: ", 0), 0u);
  EXPECT_NE(messages[2].find(" Mops/s across "), std::string::npos);
  EXPECT_EQ(messages[12].rfind("Sustained load 10/10 \u00b7 ", 0), 0u);
  EXPECT_NE(messages[12].find(" Mops/s \u00b7 0\u00b0C"), std::string::npos);
  EXPECT_EQ(test::stageIn(state, "cpu")["progress"], 86) << "the last sustained report is 50 + 4 × 9";
}

TEST_F(CpuStage, SnapshotsOfAStandardUserShowTheTemperatureAsUnknown) {
  test::ScopedEnv env("VELTO_FAKE_PS", "#fake:file=sensors_standard_user.json");
  App app(settings(), defaultStageTable());
  const Result<StageOutcome> r = stageCPU(test::StageOnApp(app, "cpu"), Context::background());
  ASSERT_FALSE(r.error()) << r.error().text();
  EXPECT_EQ(metric(r.value(), "Peak temperature")->value, "Unknown (needs administrator)");
  EXPECT_EQ(metric(r.value(), "Average load")->value, "9%");
}

TEST_F(CpuStage, CancelledBeforeTheAllCorePhaseReturnsTheContextError) {
  App app(settings(), defaultStageTable());
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  const Result<StageOutcome> r = stageCPU(test::StageOnApp(app, "cpu"), ctx);
  EXPECT_EQ(r.error(), Error(ErrorCode::kCancelled, "context canceled"));
  EXPECT_FALSE(r.hasValue());
  EXPECT_TRUE(app.samplesSnapshot().empty());
}

#ifndef _WIN32
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
#endif

TEST_F(CpuStage, TheWorkersRunWhileEachSustainedSnapshotIsTaken) {
#ifdef _WIN32
  GTEST_SKIP() << "reads this process's CPU time through getrusage";
#else
  // Each snapshot is a fake PowerShell that writes its process id and then holds
  // for 400 ms. While one holds, the test reads this process's CPU time: the
  // sustained load's workers are the only busy threads, so it must advance.
  test::TempDir dir;
  const std::string pidFile = dir.file("snapshot.pid");
  test::ScopedEnv env("VELTO_FAKE_PS", "#fake:pid=" + pidFile + "\n#fake:sleep=400\n#fake:exit=1");
  App app(settings(), defaultStageTable());
  std::filesystem::remove(pidFile);  // the App's own elevation check ran the fake too
  std::atomic<bool> finished{false};
  std::thread stage([&] {
    (void)stageCPU(test::StageOnApp(app, "cpu"), Context::background());
    finished = true;
  });
  std::vector<double> busySeconds;  // CPU time used in 200 ms of each snapshot
  long seen = 0;
  while (!finished) {
    const long pid = test::readPid(pidFile);
    if (pid == 0 || pid == seen) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    seen = pid;
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(200ms);
    busySeconds.push_back(processCpuSeconds() - before);
  }
  stage.join();
  // The stage takes ten; on busy cores this thread can wake too late to see one, so
  // it asks only that most were seen, and that each one seen kept the workers busy.
  ASSERT_GE(busySeconds.size(), 6u);
  ASSERT_LE(busySeconds.size(), 10u);
  for (const double busy : busySeconds) EXPECT_GE(busy, 0.05) << "the processor sat idle during a snapshot";
#endif
}

}  // namespace
}  // namespace velto
