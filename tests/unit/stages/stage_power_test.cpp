#include "stages/stage_power.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "probes/powershell.h"
#include "stages/stage_table.h"
#include "support/app_fixture.h"
#include "support/fixed_processor.h"
#include "support/outcome_lookup.h"
#include "support/stage_table_fixture.h"

namespace velto {
namespace {

using test::valueOf;
using test::titlesOf;

using namespace std::chrono_literals;

PowerInfo desktop() {
  PowerInfo p;
  p.acOnline = true;
  return p;
}

PowerInfo laptop(double charge, double healthPercent, bool onAc = true) {
  PowerInfo p;
  p.batteryPresent = true;
  p.chargePercent = charge;
  p.healthPercent = healthPercent;
  p.acOnline = onAc;
  return p;
}

constexpr const char* kThermal = "Thermal headroom is low";
constexpr const char* kCapacity = "Battery capacity has dropped";

TEST(JudgePower, ScoreBlends) {
  const struct {
    const char* name;
    PowerFacts facts;
    std::int64_t score;
    std::vector<std::string> findings;
  } cases[] = {
      {"no CPU stage data keeps the neutral base", {desktop(), 0, 0, 0}, 70, {}},
      {"90 degrees exactly: t = 40", {desktop(), 0, 0, 90}, 55, {kThermal}},
      {"89.9 degrees: t = 70", {desktop(), 0, 0, 89.9}, 70, {}},
      {"80 degrees: t = 70", {desktop(), 0, 0, 80}, 70, {}},
      {"79.9 degrees: t = 100", {desktop(), 0, 0, 79.9}, 85, {}},
      {"retention above 0.95 counts as 100", {desktop(), 0, 0.97, 0}, 80, {}},
      {"retention 0.5 gives percentOf 53", {desktop(), 0, 0.5, 0}, 64, {}},
      {"worked desktop: 85 degrees, 90% retention", {desktop(), 45, 0.90, 85}, 78, {}},
      {"worked laptop: health 81%", {laptop(87, 81), 40, 0, 0}, 90, {}},
      {"laptop health unknown", {laptop(87, 0), 40, 0, 0}, 70, {}},
      {"worn battery and a hot processor", {laptop(50, 65), 40, 0.8, 95}, 65, {kCapacity, kThermal}},
      {"health 70% is no finding", {laptop(50, 70), 40, 0, 0}, 78, {}},
      {"health above design clamps", {laptop(50, 104), 40, 0, 0}, 100, {}},
      {"health reported without a battery is ignored", {[] {
                                                           PowerInfo p = desktop();
                                                           p.healthPercent = 50;
                                                           return p;
                                                         }(),
                                                         0, 0, 0},
       70, {}},
  };
  for (const auto& c : cases) {
    const StageOutcome o = judgePower(c.facts);
    EXPECT_EQ(o.status, StageStatus::Done) << c.name;
    EXPECT_EQ(o.score, c.score) << c.name;
    EXPECT_EQ(titlesOf(o), c.findings) << c.name;
  }
}

TEST(JudgePower, DesktopMetricsAndSummary) {
  StageOutcome o = judgePower({desktop(), 0, 0, 0});
  // No battery, so no charge to tell.
  EXPECT_EQ(*o.metrics, (std::vector<Metric>{{"Battery", "No", "", ""},
                                             {"AC", "Yes", "", ""},
                                             {kZoneTemperatureLabel, "Unknown", "", ""},
                                             {"CPU retention", "0%", "", ""}}));
  EXPECT_EQ(o.summary, "No battery (desktop)");

  // A zone refused to a standard user reads as unknown too, and says why.
  PowerFacts refused{desktop(), 0, 0, 0};
  refused.tempNeedsAdmin = true;
  EXPECT_EQ((*judgePower(refused).metrics)[2],
            (Metric{kZoneTemperatureLabel, "Unknown (needs administrator)", "", ""}));
  EXPECT_EQ(judgePower(refused).score, o.score);

  o = judgePower({desktop(), 26.9, 0.903, 85});
  EXPECT_EQ(valueOf(o, kZoneTemperatureLabel), "26.9");
  EXPECT_EQ(valueOf(o, "CPU retention"), "90%");
  EXPECT_EQ(o.summary, "Desktop power \u00b7 27\u00b0C \u00b7 retention 90%");

  // A last interval faster than the first is noise: capped, with what was measured.
  o = judgePower({desktop(), 26.9, 1.034, 85});
  EXPECT_EQ(valueOf(o, "CPU retention"), "100% (103% measured: noise)");
  EXPECT_EQ(o.summary, "Desktop power \u00b7 27\u00b0C \u00b7 retention 100%");
}

TEST(JudgePower, LaptopMetricsFindingsAndSummary) {
  PowerInfo p = laptop(64, 62.5, false);
  p.designWh = 57;
  p.fullWh = 35.625;
  const StageOutcome o = judgePower({p, 45.1, 0, 92.4});
  EXPECT_EQ(*o.metrics, (std::vector<Metric>{{"Battery", "Yes", "", ""},
                                             {"AC", "No", "", ""},
                                             {"Charge", "64", "%", ""},
                                             {kZoneTemperatureLabel, "45.1", "\u00b0C", ""},
                                             {"CPU retention", "0%", "", ""},
                                             {"Design capacity", "57.0", "Wh", ""},
                                             {"Full charge", "35.6", "Wh", ""},
                                             {"Battery health", "62%", "", ""}}));
  // percentOf(62.5, 90) = 69; (69 + 40) / 2 = 54.
  EXPECT_EQ(o.score, 54);
  EXPECT_EQ(*o.findings,
            (std::vector<Finding>{{"warn", kCapacity, "Full charge is 62% of design capacity.",
                                   "Replace the battery if runtime is no longer enough."},
                                  {"warn", kThermal, "The ACPI thermal zone reached 92\u00b0C under load.",
                                   "Clean the cooler and improve airflow."}}));
  EXPECT_EQ(o.summary, "Battery 64% \u00b7 health 62% \u00b7 45\u00b0C");

  // Unknown health: no health metric, no capacity finding, and no "health 0%" in the
  // summary, which would read as a dead battery.
  const StageOutcome unknown = judgePower({laptop(87, 0), 50.1, 0, 0});
  EXPECT_EQ(unknown.metrics->size(), 5u);
  EXPECT_TRUE(unknown.findings->empty());
  EXPECT_EQ(unknown.summary, "Battery 87% \u00b7 50\u00b0C");
  // No zone reading: the summary leaves the temperature out rather than say 0°C.
  EXPECT_EQ(judgePower({laptop(87, 0), 0, 0, 0}).summary, "Battery 87%");
}

// The stage itself, against the fake powershell.exe; the agent's own zone reading is
// fixed (none, unless a test gives one), so the figures do not depend on this machine.
Settings stageSettings(Mode mode, platform::ProcessorReading reading = {}) {
  Settings s = test::withProbes(test::loopbackSettings(mode));
  s.tuning.processor = test::fixedProcessor(reading);
  return s;
}

class PowerStage : public ::testing::Test {
 protected:
  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  App app_{stageSettings(Mode::Scan), defaultStageTable()};
};

TEST_F(PowerStage, HealthyDesktopBeforeAnyCpuStage) {
  const auto result = stagePower(test::StageOnApp(app_, "power"), Context::background());
  ASSERT_FALSE(result.error());
  const StageOutcome& o = result.value();
  EXPECT_EQ(o.status, StageStatus::Done);
  EXPECT_EQ(o.score, 70);
  EXPECT_EQ(valueOf(o, "Battery"), "No");
  EXPECT_EQ(valueOf(o, "AC"), "Yes");
  EXPECT_EQ(valueOf(o, kZoneTemperatureLabel), "26.9");
  EXPECT_EQ(valueOf(o, "CPU retention"), "0%");
  EXPECT_EQ(o.summary, "Desktop power \u00b7 27\u00b0C \u00b7 retention 0%");
  const JsonValue state = test::stateOf(app_);
  ASSERT_EQ(state["log"].size(), 1u);
  EXPECT_EQ(state["log"][0]["message"], "Reading battery, AC state and thermal sensors");
  EXPECT_EQ(test::stageIn(state, "power")["progress"], 10);
}

// A CPU stage that leaves a retention of 0.9 and a peak of 92 °C in the run's facts.
Result<StageOutcome> leaveCpuFigures(StageHost& host) {
  host.facts().cpuRetention = 0.9;
  host.facts().cpuPeakTempC = 92;
  return StageOutcome{StageStatus::Done, 90, "", std::nullopt, std::nullopt};
}

// The agent's stages with fixed outcomes, `cpu` as the CPU stage and the real power
// stage.
StageTable cpuAndPower(StageFn cpu) {
  StageTable stages = test::allStages(test::fixedStage(StageStatus::Done, 90));
  stages.find("cpu")->run = std::move(cpu);
  stages.find("power")->run = stagePower;
  return stages;
}

// The CPU stage's retention and peak temperature reach the power stage of the same
// run through the run's facts, whatever stages run in between.
TEST_F(PowerStage, ReadsWhatTheCpuStageOfTheSameRunLeft) {
  test::TempDir config;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", config.text());
  App app(stageSettings(Mode::Benchmark),
          cpuAndPower([](StageHost& host, const ContextPtr&) { return leaveCpuFigures(host); }));
  ASSERT_FALSE(app.start());
  ASSERT_TRUE(test::eventually([&] { return test::stateOf(app)["status"] != "running"; }, 60s));
  const JsonValue state = test::stateOf(app);
  ASSERT_EQ(state["status"], "done");
  const JsonValue power = test::stageIn(state, "power");
  EXPECT_EQ(power["summary"], "Desktop power \u00b7 27\u00b0C \u00b7 retention 90%");
  ASSERT_EQ(power["findings"].size(), 1u) << power.dump();
  EXPECT_EQ(power["findings"][0]["title"], kThermal);
  EXPECT_EQ(power["findings"][0]["detail"], "The ACPI thermal zone reached 92\u00b0C under load.");
}

// What the CPU stage leaves belongs to its own run: when it fails, the power stage of
// the next run reads the figures as unknown, not as the previous run's.
TEST_F(PowerStage, AFailedCpuStageLeavesTheNextRunsPowerStageWithUnknownFigures) {
  test::TempDir data;
  Settings settings = test::withProbes(test::loopbackSettings(Mode::Benchmark));
  settings.dataFolder = data.path();
  settings.noUpload = true;
  auto cpuRuns = std::make_shared<std::atomic<int>>(0);
  App app(settings, cpuAndPower([cpuRuns](StageHost& host, const ContextPtr&) -> Result<StageOutcome> {
            if (cpuRuns->fetch_add(1) > 0) return Error("processor workers could not start");
            return leaveCpuFigures(host);
          }));
  auto runOnce = [&app] {
    EXPECT_FALSE(app.start());
    EXPECT_TRUE(test::eventually([&] { return test::stateOf(app)["status"] != "running"; }, 60s));
    return test::stateOf(app);
  };

  const JsonValue first = runOnce();
  ASSERT_EQ(first["status"], "done");
  EXPECT_EQ(test::stageIn(first, "power")["summary"], "Desktop power \u00b7 27\u00b0C \u00b7 retention 90%");

  const JsonValue second = runOnce();
  ASSERT_EQ(second["status"], "done");
  ASSERT_EQ(test::stageIn(second, "cpu")["status"], "error");
  const JsonValue power = test::stageIn(second, "power");
  EXPECT_EQ(power["summary"], "Desktop power \u00b7 27\u00b0C \u00b7 retention 0%")
      << "unknown, as before any CPU stage";
  EXPECT_EQ(power["findings"], JsonValue::array()) << "no peak temperature from an earlier run";
}

TEST_F(PowerStage, LaptopOnBattery) {
  test::TempDir dir;
  const std::string table = dir.file("table.tsv");
  std::ofstream(table, std::ios::binary) << "probe:power\tpower_laptop_battery.json\n"
                                         << "probe:sensors\tsensors_laptop.json\n";
  test::ScopedEnv useTable("VELTO_FAKE_PS_TABLE", table);
  const StageOutcome o = stagePower(test::StageOnApp(app_, "power"), Context::background()).value();
  EXPECT_EQ(valueOf(o, "Battery"), "Yes");
  EXPECT_EQ(valueOf(o, "AC"), "No");
  EXPECT_EQ(valueOf(o, "Charge"), "64");
  EXPECT_EQ(valueOf(o, kZoneTemperatureLabel), "45.1") << "without a zone of its own the stage shows the power query's";
  EXPECT_EQ(o.score, 70);
  EXPECT_EQ(o.summary, "Battery 64% \u00b7 45\u00b0C");

  // The zone the agent reads itself wins: a standard user may read it where the
  // power query's WMI class is refused.
  App own(stageSettings(Mode::Scan, {std::nullopt, std::nullopt, 50.1}), defaultStageTable());
  const StageOutcome zone = stagePower(test::StageOnApp(own, "power"), Context::background()).value();
  EXPECT_EQ(valueOf(zone, kZoneTemperatureLabel), "50.1");
  EXPECT_EQ(zone.summary, "Battery 64% \u00b7 50\u00b0C");
}

TEST_F(PowerStage, FailedQueriesReadAsNoBatteryAndNoTemperature) {
  test::ScopedEnv fail("VELTO_FAKE_PS", std::string("#fake:exit=1"));
  const auto result = stagePower(test::StageOnApp(app_, "power"), Context::background());
  ASSERT_FALSE(result.error());
  const StageOutcome& o = result.value();
  EXPECT_EQ(o.status, StageStatus::Done);
  EXPECT_EQ(o.score, 70);
  EXPECT_EQ(valueOf(o, "Battery"), "No");
  EXPECT_EQ(valueOf(o, "AC"), "No");
  EXPECT_EQ(valueOf(o, "Charge"), "<none>") << "no battery, no charge";
  EXPECT_EQ(valueOf(o, kZoneTemperatureLabel), "Unknown");
  EXPECT_EQ(o.summary, "No battery (desktop)");
}

}  // namespace
}  // namespace velto
