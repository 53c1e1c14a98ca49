// The report made from a run's inputs alone: no App, no clock, no files.
#include "core/build_report.h"

#include <gtest/gtest.h>

#include "support/outcome_lookup.h"
#include "support/status_print.h"

namespace velto {
namespace {

using test::titlesOf;

Stage finished(std::string key, std::int64_t weight, std::int64_t score, std::vector<Finding> findings) {
  Stage s;
  s.key = std::move(key);
  s.weight = weight;
  s.status = StageStatus::Done;
  s.progress = 100;
  s.score = score;
  s.metrics = std::vector<Metric>{};
  s.findings = std::move(findings);
  return s;
}

ReportInputs inputs(Mode mode) {
  ReportInputs in;
  in.mode = mode;
  in.id = "Ab3_x-Y9zQ0k";
  in.createdAt = "2026-03-01T09:15:02Z";
  in.durationMs = 83512;
  in.platform = "Windows amd64";
  in.hostname = "from-the-os";
  in.admin = false;
  in.site = "https://site.test";
  in.tests = {"cpu", "audio"};
  in.memoryKernel = "avx2";
  in.build = JsonValue{{"version", "1.0.0"}};
  in.memoryMb = 256;
  in.diskMb = 128;
  Stage skipped;
  skipped.key = "audio";
  skipped.weight = 3;
  skipped.status = StageStatus::Skipped;
  in.stages = {finished("cpu", 18, 80, {{"warn", "A", "a", ""}}), finished("memory", 14, 91, {{"info", "B", "b", ""}}),
               skipped};
  in.samples = {{1.5, 90, 60, 0, 0, 0, "cpu"}};
  in.system = JsonValue{{"hostname", "DESKTOP-7H2K9Q"}, {"os", "Microsoft Windows 11 Pro"}};
  in.conditions = JsonValue{{"flags", JsonValue::array()}};
  return in;
}

TEST(BuildReport, AScanOfAStandardUserCollectsEveryFindingThenTheAdministratorNote) {
  const Report r = buildReport(inputs(Mode::Scan));
  EXPECT_EQ(r.kind, "scan");
  EXPECT_EQ(r.id, "Ab3_x-Y9zQ0k");
  EXPECT_EQ(r.durationMs, 83512);
  EXPECT_EQ(titlesOf(r.findings), (std::vector<std::string>{"A", "B", "Repair jobs need administrator rights"}));
  EXPECT_EQ(r.stages[0].findings->size(), 1u) << "a scan keeps each stage's findings";
  // (18 × 80 + 14 × 91) ÷ 32 = 84.8; the skipped stage does not count.
  EXPECT_EQ(r.overall.percent, 85);
  // 85, but the processor's stage found a warning: not "no weak component found".
  EXPECT_EQ(r.overall.verdict, "Excellent overall \u2014 a few items still need attention");
  EXPECT_EQ(r.hostname, "DESKTOP-7H2K9Q") << "the system map's host name wins";
  EXPECT_EQ(r.os, "Microsoft Windows 11 Pro");
  EXPECT_EQ(r.environment.dump(),
            R"({"admin":false,"agent":"velto-pc-repair","build":{"version":"1.0.0"},"diskMb":128,)"
            R"("memoryKernel":"avx2","memoryMb":256,"site":"https://site.test",)"
            R"("targeted":false,"tests":["cpu","audio"],"version":1})");
  EXPECT_EQ(r.evidence.agent, "velto-pc-repair");
  EXPECT_EQ(r.evidence.environment, r.environment);
  EXPECT_EQ(r.evidence.stages, r.stages);
  EXPECT_EQ(r.conditions, inputs(Mode::Scan).conditions);
  EXPECT_EQ(r.samples, inputs(Mode::Scan).samples);
}

TEST(BuildReport, AnElevatedScanHasNoAdministratorNote) {
  ReportInputs in = inputs(Mode::Scan);
  in.admin = true;
  EXPECT_EQ(titlesOf(buildReport(in).findings), (std::vector<std::string>{"A", "B"}));
}

TEST(BuildReport, TheTopScanVerdictNeverStandsBesideAWarningOfTheReport) {
  // Every stage clean and well scored: only the report's own note can stand against
  // "no weak component found".
  ReportInputs in = inputs(Mode::Scan);
  in.stages = {finished("cpu", 18, 95, {}), finished("memory", 14, 91, {{"info", "B", "b", ""}})};
  EXPECT_EQ(buildReport(in).overall.verdict, "Excellent overall \u2014 a few items still need attention")
      << "a standard user's report warns that repair jobs need administrator rights";
  in.admin = true;
  EXPECT_EQ(buildReport(in).overall.verdict, "Excellent \u2014 no weak component found");
}

TEST(BuildReport, ABenchmarkKeepsNoFindingsAndSaysItsOwnVerdict) {
  const Report r = buildReport(inputs(Mode::Benchmark));
  EXPECT_EQ(r.kind, "benchmark");
  EXPECT_TRUE(r.findings.empty());
  for (const Stage& s : r.stages) EXPECT_EQ(s.findings, std::vector<Finding>{}) << s.key;
  EXPECT_EQ(r.overall.percent, 85);
  // 85, but the processor scored 80: not every component is well above the reference.
  EXPECT_EQ(r.overall.verdict, "Excellent \u2014 most components are well above the reference");
  EXPECT_EQ(r.environment["agent"], "velto-pc-benchmark");
}

TEST(BuildReport, WithoutASystemMapTheOperatingSystemsHostNameStays) {
  ReportInputs in = inputs(Mode::Scan);
  in.system.reset();
  const Report r = buildReport(in);
  EXPECT_EQ(r.system, jsonObject());
  EXPECT_EQ(r.hostname, "from-the-os");
  EXPECT_EQ(r.os, "");
  in.system = JsonValue{{"hostname", ""}, {"os", nullptr}};
  EXPECT_EQ(buildReport(in).hostname, "from-the-os") << "an empty host name does not replace it";
  EXPECT_EQ(buildReport(in).os, "") << "null reads as empty text";
}

}  // namespace
}  // namespace velto
