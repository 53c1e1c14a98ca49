#include "core/records.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/status_print.h"

namespace velto {
namespace {

JsonValue parsed(const std::string& text) {
  auto r = parseJsonDocument(text);
  EXPECT_FALSE(r.error()) << r.error().text();
  return r.value();
}

Stage pendingStage() {
  Stage s;
  s.key = "cpu";
  s.label = "Processor";
  s.description = "d";
  s.icon = "\u25A6";
  s.weight = 25;
  s.status = StageStatus::Pending;
  return s;
}

TEST(StageJson, PendingHasNullListsAndNoTimes) {
  EXPECT_EQ(encodeJson(pendingStage()).value(),
            R"({"key":"cpu","label":"Processor","description":"d","icon":"▦","weight":25,"status":"pending",)"
            R"("progress":0,"score":0,"summary":"","metrics":null,"findings":null})");
}

TEST(StageJson, FinishedWithoutMetricsWritesEmptyListsAndTimes) {
  Stage s = pendingStage();
  s.status = StageStatus::Done;
  s.progress = 100;
  s.metrics = std::vector<Metric>{};
  s.findings = std::vector<Finding>{{"warn", "T", "D", ""}};
  s.startedAt = "2026-03-01T09:15:02Z";
  s.finishedAt = "2026-03-01T09:15:04Z";
  s.durationMs = 2100;
  const JsonValue v = parsed(encodeJson(s).value());
  EXPECT_EQ(v["metrics"], JsonValue::array());
  EXPECT_EQ(v["findings"][0].dump(), R"({"detail":"D","severity":"warn","title":"T"})");  // fix omitted
  EXPECT_EQ(v["startedAt"], "2026-03-01T09:15:02Z");
  EXPECT_EQ(v["durationMs"], 2100);
}

TEST(StateJson, IdleShape) {
  State s;
  s.status = RunStatus::Idle;
  s.platform = "Windows amd64";
  s.stages = {pendingStage()};
  const std::string text = encodeJson(s).value();
  EXPECT_EQ(text.substr(0, 56), R"({"status":"idle","stage":"","current":"","percent":0,"el)");
  const JsonValue v = parsed(text);
  EXPECT_TRUE(v["log"].is_null());
  EXPECT_TRUE(v["samples"].is_null());
  for (const char* key :
       {"report", "error", "uploadUrl", "reportPath", "repairStatus", "startedAt", "finishedAt", "site", "signature"})
    EXPECT_FALSE(v.contains(key)) << key;
  EXPECT_EQ(v["admin"], false);
}

TEST(StateJson, KeyOrderFollowsTheRecord) {
  State s;
  s.startedAt = "2026-03-01T10:15:02+01:00";
  s.status = RunStatus::Done;
  s.log = std::vector<LogEntry>{{"10:15:02", "run", "Benchmark started"}};
  s.samples = std::vector<Sample>{};
  s.report = std::make_shared<Report>();
  s.error = "x";
  s.uploadUrl = "u";
  s.reportPath = "p";
  s.repairStatus = RepairStatus::Waiting;
  s.site = "https://benchmark.test";
  s.signature = "Unsigned build";
  std::string text = encodeJson(s).value();
  std::size_t last = 0;
  for (const char* key : {"\"startedAt\"", "\"status\"", "\"stage\"", "\"current\"", "\"percent\"", "\"elapsedMs\"",
                          "\"stages\"", "\"log\"", "\"samples\":[]", "\"report\"", "\"error\"", "\"platform\"",
                          "\"admin\"", "\"uploadUrl\"", "\"reportPath\"", "\"repairStatus\"",
                          "\"site\":\"https://benchmark.test\"", "\"signature\":\"Unsigned build\"}"}) {
    const std::size_t at = text.find(key, last);  // the embedded report has keys of its own
    ASSERT_NE(at, std::string::npos) << key;
    last = at + 1;
  }
  // The keys added later follow the original ones.
  s.conditions = jsonObject();
  s.repairConsent = RepairConsent{"j", "dns_flush", "Flush the DNS cache", "d", false, "t"};
  s.repairsSinceReport = {"dns_flush", "sfc_scan"};
  text = encodeJson(s).value();
  last = 0;
  for (const char* key : {"\"site\":\"https://benchmark.test\",\"conditions\":{}", "\"repairConsent\":{",
                          R"("signature":"Unsigned build","repairsSinceReport":["dns_flush","sfc_scan"]})"}) {
    const std::size_t at = text.find(key, last);  // the embedded report has keys of its own
    ASSERT_NE(at, std::string::npos) << key;
    last = at + 1;
  }
}

TEST(ReportJson, DurationZeroIsWrittenAndMapsAreObjects) {
  Report r;
  r.kind = "benchmark";
  const std::string text = encodeJson(r).value();
  EXPECT_EQ(text,
            R"({"version":1,"kind":"benchmark","id":"","createdAt":"","durationMs":0,"platform":"","hostname":"",)"
            R"("os":"","admin":false,"overall":{"percent":0,"grade":"","verdict":"","pass":false},"stages":[],)"
            R"("system":{},"findings":[],"samples":[],"environment":{},"evidence":{},"conditions":{}})");
}

TEST(ReportJson, IndentedFileFormHasNoTrailingLineFeed) {
  Report r;
  const std::string text = encodeJson(r, 2).value();
  EXPECT_EQ(text.substr(0, 18), "{\n  \"version\": 1,\n");
  EXPECT_EQ(text.back(), '}');
}

TEST(SampleJson, NaNMakesTheStateUnencodable) {
  State s;
  s.samples = std::vector<Sample>{{1.5, 40, 0, 0, 0, 0, "cpu"}, {2, std::nan(""), 0, 0, 0, 0, "cpu"}};
  auto r = encodeJson(s);
  EXPECT_TRUE(r.error());
  EXPECT_EQ(encodeJson(Sample{1.5, 40, 61.2, 0, 0, 0, "cpu"}).value(),
            R"({"t":1.5,"cpu":40,"temp":61.2,"disk":0,"net":0,"gpu":0,"label":"cpu"})");
}

TEST(SampleJson, AValueNotMeasuredIsNullNotZero) {
  EXPECT_EQ(encodeJson(Sample{3.25, std::nullopt, std::nullopt, 812.5, std::nullopt, 0, "storage"}).value(),
            R"({"t":3.25,"cpu":null,"temp":null,"disk":812.5,"net":null,"gpu":0,"label":"storage"})");
  // A measured 0 stays a 0.
  EXPECT_EQ(encodeJson(Sample{1, 0, std::nullopt, std::nullopt, std::nullopt, 0, "cpu"}).value(),
            R"({"t":1,"cpu":0,"temp":null,"disk":null,"net":null,"gpu":0,"label":"cpu"})");
}

TEST(FigureIds, AreWrittenAfterTheOtherKeysAndOnlyWhenSet) {
  EXPECT_EQ(encodeJson(Metric{"Single-core", "412.5", "Mops/s", "", "cpu.singleCore"}).value(),
            R"({"label":"Single-core","value":"412.5","unit":"Mops/s","figure":"cpu.singleCore"})");
  EXPECT_EQ(encodeJson(Metric{"Workers", "16", "", ""}).value(), R"({"label":"Workers","value":"16"})");
  Spread s{"All-core", "Mops/s", 5.6, 27010.5, 31441.8, 10, false};
  EXPECT_EQ(encodeJson(s).value(), R"({"label":"All-core","unit":"Mops/s","rsdPercent":5.6,"min":27010.5,)"
                                 R"("max":31441.8,"count":10,"unsteady":false})");
  s.figure = "cpu.allCore";
  EXPECT_EQ(encodeJson(s).value(), R"({"label":"All-core","unit":"Mops/s","rsdPercent":5.6,"min":27010.5,)"
                                 R"("max":31441.8,"count":10,"unsteady":false,"figure":"cpu.allCore"})");
}

}  // namespace
}  // namespace velto
