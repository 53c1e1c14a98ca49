#include "core/scoring.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velto {
namespace {

Stage stage(const char* key, std::int64_t weight, std::int64_t score, StageStatus status = StageStatus::Done) {
  Stage s;
  s.key = key;
  s.weight = weight;
  s.score = score;
  s.status = status;
  return s;
}

TEST(Scoring, BenchmarkExample) {
  const std::vector<Stage> stages = {stage("inventory", 5, 100),
                                     stage("cpu", 25, 80),
                                     stage("memory", 15, 70),
                                     stage("storage", 20, 60),
                                     stage("gpu", 20, 90),
                                     stage("network", 5, 50),
                                     stage("display", 5, 0, StageStatus::Skipped),
                                     stage("power", 5, 40)};
  const Score s = scoreReport(stages);
  EXPECT_EQ(s.percent, 74);
  EXPECT_EQ(s.grade, "B");
  EXPECT_TRUE(s.pass);
  EXPECT_EQ(benchmarkVerdict(s.percent, stages), "Good \u2014 most components are above the reference");
}

TEST(Scoring, ErrorsCountSkippedAndPendingDoNot) {
  EXPECT_EQ(scoreReport({stage("a", 1, 100), stage("b", 1, 80, StageStatus::Error)}).percent, 90);
  const Score none = scoreReport({stage("a", 5, 100, StageStatus::Skipped), stage("b", 5, 100, StageStatus::Pending)});
  EXPECT_EQ(none.percent, 0);
  EXPECT_EQ(none.grade, "E");
  EXPECT_EQ(none.verdict, "Poor \u2014 investigate the low-scoring components");
  EXPECT_FALSE(none.pass);
  // A mean of 89.5 rounds half away from zero.
  EXPECT_EQ(scoreReport({stage("a", 1, 89), stage("b", 1, 90)}).percent, 90);
  EXPECT_EQ(scoreReport({stage("a", 1, 89), stage("b", 1, 90)}).grade, "A+");
}

TEST(Scoring, GradeVerdictAndPassBoundaries) {
  struct Case {
    std::int64_t percent;
    const char* grade;
    bool pass;
    const char* verdict;
  };
  const Case cases[] = {
      {100, "A+", true, "Excellent \u2014 no weak component found"},
      {85, "A", true, "Excellent \u2014 no weak component found"},
      {84, "A", true, "Good \u2014 one or two items need attention"},
      {70, "B", true, "Good \u2014 one or two items need attention"},
      {69, "C", true, "Pass \u2014 but there are clear upgrade or repair targets"},
      {60, "C", true, "Pass \u2014 but there are clear upgrade or repair targets"},
      {59, "D", false, "Needs attention \u2014 investigate the low-scoring components"},
      {45, "E", false, "Needs attention \u2014 investigate the low-scoring components"},
      {44, "E", false, "Poor \u2014 investigate the low-scoring components"},
  };
  for (const auto& c : cases) {
    const Score s = scoreReport({stage("x", 1, c.percent)});
    EXPECT_EQ(s.percent, c.percent);
    EXPECT_EQ(s.grade, c.grade) << c.percent;
    EXPECT_EQ(s.pass, c.pass) << c.percent;
    EXPECT_EQ(s.verdict, c.verdict) << c.percent;
  }
  EXPECT_EQ(benchmarkVerdict(85, {}), "Excellent \u2014 every measured component is well above the reference");
  EXPECT_EQ(benchmarkVerdict(60, {}), "Pass \u2014 this machine meets the reference for its class");
  EXPECT_EQ(benchmarkVerdict(59, {}),
            "Needs attention \u2014 check cooling, power mode and background load, then run it again");
  EXPECT_EQ(benchmarkVerdict(0, {}), "Low result \u2014 confirm with a second run before changing any hardware");
}

// The top wordings say something about every component, so they are given only when
// every component bears them out.
TEST(Scoring, TheTopVerdictsHoldOnlyWhenEveryStageBearsThemOut) {
  auto withFinding = [](Stage s, const char* severity) {
    s.findings = std::vector<Finding>{{severity, "t", "d", ""}};
    return s;
  };
  struct Case {
    const char* what;
    std::vector<Stage> stages;
    const char* scan;
    const char* benchmark;
  };
  const char* kScanTop = "Excellent \u2014 no weak component found";
  const char* kScanSome = "Excellent overall \u2014 a few items still need attention";
  const char* kBenchTop = "Excellent \u2014 every measured component is well above the reference";
  const char* kBenchMost = "Excellent \u2014 most components are well above the reference";
  const Case cases[] = {
      {"all well above", {stage("cpu", 25, 90), stage("storage", 20, 85)}, kScanTop, kBenchTop},
      {"one below 85", {stage("cpu", 25, 100), stage("power", 5, 70)}, kScanTop, kBenchMost},
      {"one below 60", {stage("cpu", 50, 100), stage("power", 5, 40)}, kScanSome, kBenchMost},
      {"a warning", {stage("cpu", 25, 95), withFinding(stage("gpu", 20, 90), "warn")}, kScanSome, kBenchTop},
      {"a critical finding", {stage("cpu", 25, 95), withFinding(stage("gpu", 20, 90), "critical")}, kScanSome,
       kBenchTop},
      {"a remark only", {stage("cpu", 25, 95), withFinding(stage("security", 4, 90), "info")}, kScanTop, kBenchTop},
      {"a skipped stage's warning", {stage("cpu", 25, 95), withFinding(stage("gpu", 20, 0, StageStatus::Skipped), "warn")},
       kScanSome, kBenchTop},
      {"a skipped stage's score", {stage("cpu", 25, 95), stage("display", 5, 0, StageStatus::Skipped)}, kScanTop, kBenchTop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Score s = scoreReport(c.stages);
    ASSERT_GE(s.percent, 85);
    EXPECT_EQ(s.verdict, c.scan);
    EXPECT_EQ(benchmarkVerdict(s.percent, c.stages), c.benchmark);
  }
  // Below 85 the wording follows the percent alone.
  const std::vector<Stage> good = {stage("cpu", 1, 80), withFinding(stage("gpu", 1, 80), "warn")};
  EXPECT_EQ(scoreReport(good).verdict, "Good \u2014 one or two items need attention");
  EXPECT_EQ(benchmarkVerdict(80, good), "Good \u2014 most components are above the reference");
}

TEST(Scoring, PercentOf) {
  struct Case {
    double value, reference;
    std::int64_t want;
  };
  const Case cases[] = {{250, 500, 50}, {1000, 500, 100}, {-5, 10, 0},        {1, 0, 0},   {2.5, 1000, 0},
                        {5, 1000, 1},   {1, -1, 0},       {1, std::nan(""), 0}, {std::nan(""), 1, 0},
                        {INFINITY, 1, 0}, {0.90, 0.95, 95}, {0.5, 0.95, 53}};
  for (const auto& c : cases) EXPECT_EQ(percentOf(c.value, c.reference), c.want) << c.value << "/" << c.reference;
}

}  // namespace
}  // namespace velto
