#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/utf8.h"
#include "base/vector_kernels.h"
#include "core/app.h"
#include "core/report.h"
#include "core/run_plan.h"
#include "platform/elevation.h"
#include "support/app_fixture.h"
#include "support/stage_table_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::fixedStage;
using test::loopbackSettings;
using test::allStages;
using test::stageIn;
using test::stateOf;
using test::withStage;

// The keys of the agent's stages in the order a run of `mode` executes them.
std::vector<std::string> runOrder(Mode mode, bool noOpen = false) {
  Settings settings;
  settings.mode = mode;
  settings.noOpen = noOpen;
  std::vector<std::string> keys;
  for (const PlannedStage& stage : planRun(defaultStageTable(), settings).steps) keys.push_back(stage.key);
  return keys;
}

// Each test gets its own configuration folder where the platform lets us choose one;
// saved reports are removed afterwards either way.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velto-run-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    env_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", pathToUtf8(dir_));
  }
  void TearDown() override {
    for (const auto& p : saved_) std::filesystem::remove(p);
    std::filesystem::remove_all(dir_);
  }

  static bool finished(App& app) {
    const std::string status = stateOf(app)["status"];
    return status == "done" || status == "error";
  }

  JsonValue runToEnd(App& app) {
    // The previous run's report upload may still be failing against the closed
    // loopback site; a start waits for it, as the agent requires.
    Error started;
    EXPECT_TRUE(eventually(
        [&] {
          started = app.start();
          return !started || started.text() != "wait for the previous report upload to finish";
        },
        std::chrono::seconds(20)));
    EXPECT_FALSE(started) << started.text();
    EXPECT_TRUE(eventually([&] { return finished(app); }, std::chrono::seconds(20)));
    JsonValue s = stateOf(app);
    if (s.contains("reportPath")) saved_.push_back(std::filesystem::u8path(s["reportPath"].get<std::string>()));
    return s;
  }

  std::filesystem::path dir_;
  std::unique_ptr<test::ScopedEnv> env_;
  std::vector<std::filesystem::path> saved_;
};

TEST_F(RunTest, CancelDuringTheThirdStageOfAScan) {
  App app(loopbackSettings(Mode::Scan),
          withStage(allStages(fixedStage(StageStatus::Done, 90)), "cpu", [](StageHost&, const ContextPtr& ctx) {
            ctx->waitFor(1h);
            return Result<StageOutcome>(ctx->err());
          }));
  auto sub = app.subscribe();
  ASSERT_FALSE(app.start());
  ASSERT_TRUE(eventually([&] { return stageIn(stateOf(app), "cpu")["status"] == "running"; }));
  app.stop();
  ASSERT_TRUE(eventually([&] { return finished(app); }));
  const JsonValue s = stateOf(app);
  EXPECT_EQ(s["status"], "error");
  EXPECT_EQ(s["error"], "test cancelled");
  EXPECT_EQ(s["current"], "test stopped");
  // The stages before the third of the run are done, the rest still pending.
  const std::vector<std::string> order = runOrder(Mode::Scan);
  ASSERT_EQ(order.at(2), "cpu");
  for (std::size_t i = 0; i < order.size(); ++i) {
    const char* expected = i < 2 ? "done" : i == 2 ? "running" : "pending";
    EXPECT_EQ(stageIn(s, order[i])["status"], expected) << order[i];
  }
  EXPECT_FALSE(s.contains("report"));
  EXPECT_FALSE(s.contains("reportPath"));
  EXPECT_FALSE(s.contains("repairStatus")) << "nothing was uploaded";
  EXPECT_EQ(s["log"].back()["level"], "error");
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "no report file";
}

TEST_F(RunTest, CancelWhileIdleChangesNothing) {
  App app(loopbackSettings(Mode::Scan));
  const std::string before = app.snapshotJSON();
  app.stop();
  EXPECT_EQ(app.snapshotJSON(), before);
}

TEST_F(RunTest, ScanWithoutThePageSkipsDisplayAndAudio) {
  App app(loopbackSettings(Mode::Scan, /*noOpen=*/true), allStages(fixedStage(StageStatus::Done, 80)));
  const JsonValue s = runToEnd(app);
  ASSERT_EQ(s["status"], "done");
  for (const char* k : {"display", "audio"}) {
    EXPECT_EQ(stageIn(s, k)["status"], "skipped");
    EXPECT_EQ(stageIn(s, k)["summary"], "Not run in this pass");
    EXPECT_EQ(stageIn(s, k)["progress"], 100);
  }
  EXPECT_EQ(s["percent"], 100);
  // Every stage of the catalogue but the inventory, those left out of this pass too.
  JsonValue expected = JsonValue::array();
  for (const std::string& key : test::catalogueKeys(Mode::Scan)) {
    if (key != "inventory") expected.push_back(key);
  }
  EXPECT_EQ(s["report"]["environment"]["tests"], expected);
  EXPECT_EQ(s["report"]["environment"]["targeted"], false);
  EXPECT_EQ(s["report"]["environment"]["agent"], "velto-pc-repair");
  EXPECT_EQ(s["report"]["environment"]["site"], "http://127.0.0.1:9");
  // The kernels' vector path: the widest this machine supports, by its name.
  EXPECT_EQ(s["report"]["environment"]["memoryKernel"], std::string(vectorPathName(supportedVectorPaths().back())));
  EXPECT_EQ(s["report"]["overall"]["percent"], 80) << "skipped stages do not count";
}

// The program's build and signature, read at start-up, are in the State from the
// first snapshot on and in every report's environment.
TEST_F(RunTest, BuildFactsReachTheStateAndTheReport) {
  Settings settings = loopbackSettings(Mode::Benchmark);
  settings.build.version = "1.0.0";
  settings.build.commit = "0123456789abcdef0123456789abcdef01234567";
  settings.build.sourceDateEpoch = 1767225600;
  settings.build.gpuSha256 = std::string(64, 'a');
  settings.build.signature = "Signed by Velto Test Code Signing";
  App app(settings, allStages(fixedStage(StageStatus::Done, 80)));
  EXPECT_EQ(stateOf(app)["signature"], "Signed by Velto Test Code Signing");
  const JsonValue s = runToEnd(app);
  ASSERT_EQ(s["status"], "done");
  EXPECT_EQ(s["signature"], "Signed by Velto Test Code Signing");
  EXPECT_EQ(s["report"]["environment"]["build"], JsonValue::parse(R"({"builtAt": "2026-01-01T00:00:00Z",
      "commit": "0123456789abcdef0123456789abcdef01234567",
      "gpuSha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "signature": "Signed by Velto Test Code Signing", "version": "1.0.0"})"));
  // The evidence's conditions are the same environment.
  EXPECT_EQ(s["report"]["evidence"]["conditions"]["build"], s["report"]["environment"]["build"]);
}

TEST_F(RunTest, StageErrorBecomesErrorStatusWithCriticalFinding) {
  App app(loopbackSettings(Mode::Scan),
          withStage(allStages(fixedStage(StageStatus::Done, 100)), "storage", [](StageHost&, const ContextPtr&) {
            return Result<StageOutcome>(Error("E"));
          }));
  const JsonValue s = runToEnd(app);
  const JsonValue storage = stageIn(s, "storage");
  EXPECT_EQ(storage["status"], "error");
  EXPECT_EQ(storage["score"], 0);
  EXPECT_EQ(storage["summary"], "E");
  EXPECT_EQ(storage["metrics"], JsonValue::array());
  EXPECT_EQ(storage["findings"], JsonValue::parse(R"([{"severity":"critical","title":"storage test failed","detail":"E"}])"));
  EXPECT_EQ(s["status"], "done") << "the run goes on";
}

TEST_F(RunTest, AKeyTheStageTableLacksFailsThatStageAlone) {
  StageTable stages = allStages(fixedStage(StageStatus::Done, 100));
  stages = withStage(std::move(stages), "memory", nullptr);
  App app(loopbackSettings(Mode::Benchmark), stages);
  const JsonValue s = runToEnd(app);
  EXPECT_EQ(s["status"], "done");
  const JsonValue memory = stageIn(s, "memory");
  EXPECT_EQ(memory["status"], "error");
  EXPECT_EQ(memory["summary"], "no stage is bound to \"memory\"");
  EXPECT_EQ(memory["findings"][0]["title"], "memory test failed");
  EXPECT_EQ(stageIn(s, "storage")["status"], "done");
}

TEST_F(RunTest, CrashingStagesAreCaughtAndTheAgentCarriesOn) {
  StageTable stages = allStages(fixedStage(StageStatus::Done, 70));
  stages.find("cpu")->run = [](StageHost&, const ContextPtr&) -> Result<StageOutcome> { throw 42; };
  stages.find("memory")->run = [](StageHost&, const ContextPtr&) -> Result<StageOutcome> {
    throw std::runtime_error("bad alloc");
  };
  stages.find("gpu")->run = [](StageHost&, const ContextPtr&) -> Result<StageOutcome> {
    struct NotAStdException {};
    throw NotAStdException{};
  };
  App app(loopbackSettings(Mode::Benchmark), stages);
  JsonValue s = runToEnd(app);
  EXPECT_EQ(s["status"], "done");
  EXPECT_EQ(stageIn(s, "cpu")["summary"], "test crashed: 42");
  EXPECT_EQ(stageIn(s, "memory")["summary"], "test crashed: bad alloc");
  EXPECT_EQ(stageIn(s, "gpu")["summary"], "test crashed: unknown exception");
  EXPECT_EQ(stageIn(s, "cpu")["status"], "error");
  // The agent still works: another run completes.
  s = runToEnd(app);
  EXPECT_EQ(s["status"], "done");
}

TEST_F(RunTest, BenchmarkReportDropsFindingsWhileTheStateKeepsThem) {
  App app(loopbackSettings(Mode::Benchmark), allStages(fixedStage(StageStatus::Warn, 60, {{"warn", "T", "D", "F"}})));
  const JsonValue s = runToEnd(app);
  EXPECT_EQ(stageIn(s, "cpu")["findings"].size(), 1u);
  const JsonValue& report = s["report"];
  EXPECT_EQ(report["findings"], JsonValue::array());
  for (const auto& st : report["stages"]) EXPECT_EQ(st["findings"], JsonValue::array()) << st["key"];
  EXPECT_EQ(report["overall"]["verdict"], "Pass \u2014 this machine meets the reference for its class");
  EXPECT_EQ(report["kind"], "benchmark");
  for (const auto& st : report["evidence"]["stages"]) EXPECT_EQ(st["findings"], JsonValue::array());
  EXPECT_EQ(report["evidence"]["agent"], "velto-pc-benchmark");
  // The last row of the run itself; the upload that follows may add a "repair" row.
  JsonValue lastRunRow;
  for (const auto& row : s["log"]) {
    if (row["level"] != "repair") lastRunRow = row;
  }
  EXPECT_EQ(lastRunRow["message"], "Benchmark complete: 60/100 grade C");
  EXPECT_EQ(s["current"], "Benchmark complete");
}

TEST_F(RunTest, ScanReportCollectsFindingsWithTheAdministratorFindingLast) {
  App app(loopbackSettings(Mode::Scan),
          allStages(fixedStage(StageStatus::Done, 90, {{"info", "Stage note", "D", ""}})));
  const JsonValue s = runToEnd(app);
  const JsonValue& findings = s["report"]["findings"];
  ASSERT_FALSE(s["report"]["admin"].get<bool>()) << "tests run without elevation";
  // Every stage that ran (none that needs the page) gave one, then the administrator finding.
  ASSERT_EQ(findings.size(), runOrder(Mode::Scan, /*noOpen=*/true).size() + 1);
  EXPECT_EQ(findings.back()["title"], "Repair jobs need administrator rights");
  EXPECT_EQ(findings.back()["severity"], "warn");
}

TEST_F(RunTest, TheSettingsElevationIsAskedAtTheStartAndTheEndOfARun) {
  // The App asks its settings' function each time (the program's keeps the answer
  // its process token gave); here the answer changes between the run's start and
  // its report, and each place shows what it was told.
  Settings settings = loopbackSettings(Mode::Scan);
  std::atomic<int> asked{0};
  settings.elevated = [&asked] { return ++asked >= 3; };
  App app(settings, allStages(fixedStage(StageStatus::Done, 90, {})));
  EXPECT_FALSE(stateOf(app)["admin"].get<bool>());
  const JsonValue s = runToEnd(app);
  EXPECT_TRUE(s["report"]["admin"].get<bool>());
  EXPECT_TRUE(s["report"]["findings"].empty()) << "an elevated scan has no administrator finding";
  EXPECT_EQ(asked.load(), 3) << "construction, start and the report";
}

TEST_F(RunTest, TheProcessTokenSaysAdministratorWithoutAskingPowerShell) {
  // As main() gives it: the answer read once from the process token (effective user
  // id 0 on the host build). A PowerShell asked instead would take 5 s, past the
  // 4 s the agent used to give it, and answer the opposite; every start is logged.
  const auto tools = test::FakeTools::withPowerShell();
  const bool admin = test::runsAsAdministrator();
  test::ScopedEnv slow("VELTO_FAKE_PS", std::string("#fake:sleep=5000\n#fake:say=") + (admin ? "False" : "True"));
  const std::string calls = pathToUtf8(dir_ / "powershell-starts.txt");
  test::ScopedEnv log("VELTO_FAKE_PS_CALLS", calls);
  Settings settings = loopbackSettings(Mode::Scan);
  settings.elevated = [] { return platform::processElevated(); };
  settings.tuning.probes.script = 1s;  // the run's own probes (its conditions) give up soon
  App app(settings, allStages(fixedStage(StageStatus::Done, 90, {})));
  EXPECT_EQ(stateOf(app)["admin"], admin);
  const JsonValue s = runToEnd(app);
  EXPECT_EQ(s["admin"], admin);
  EXPECT_EQ(s["report"]["admin"], admin);
  EXPECT_EQ(s["report"]["environment"]["admin"], admin);
  // PowerShell started for the run's conditions only, never to ask for the rights.
  const std::string started = test::readFile(calls).value_or("");
  EXPECT_EQ(started.find("WindowsPrincipal"), std::string::npos) << started;
  EXPECT_EQ(started.find("IsInRole"), std::string::npos) << started;
}

TEST_F(RunTest, SecondStartIsRefusedWhileRunning) {
  App app(loopbackSettings(Mode::Scan), allStages([](StageHost&, const ContextPtr& ctx) {
            ctx->waitFor(1h);
            return Result<StageOutcome>(ctx->err());
          }));
  ASSERT_FALSE(app.start());
  ASSERT_TRUE(eventually([&] { return stageIn(stateOf(app), "inventory")["status"] == "running"; }));
  const std::string before = app.snapshotJSON();
  const Error again = app.start();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.text(), "a test is already running");
  EXPECT_EQ(app.snapshotJSON(), before);
  app.stop();
  ASSERT_TRUE(eventually([&] { return finished(app); }));
}

TEST_F(RunTest, ReportIsSavedIndentedUnderVeltoPC) {
  App app(loopbackSettings(Mode::Benchmark), allStages(fixedStage(StageStatus::Done, 75)));
  const JsonValue s = runToEnd(app);
  ASSERT_TRUE(s.contains("reportPath"));
  const std::filesystem::path path = std::filesystem::u8path(s["reportPath"].get<std::string>());
  const std::string id = s["report"]["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9_-]{12}"))) << id;
  EXPECT_EQ(pathToUtf8(path.filename()), "pc-benchmark-" + id + ".json");
  EXPECT_EQ(pathToUtf8(path.parent_path().filename()), "VeltoPC");
#ifndef _WIN32
  EXPECT_EQ(path.parent_path().parent_path(), dir_);
#endif
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string content = text.str();
  EXPECT_EQ(content.rfind("{\n  \"version\": 1,\n  \"kind\": \"benchmark\",\n  \"id\": ", 0), 0u);
  EXPECT_EQ(content.back(), '}');
  const JsonValue saved = JsonValue::parse(content);
  EXPECT_EQ(saved, s["report"]);
  EXPECT_EQ(saved["durationMs"].get<std::int64_t>(), s["elapsedMs"].get<std::int64_t>());
  // Evidence: a map with sorted keys; stage maps always carry all ten keys.
  const JsonValue& ev = saved["evidence"];
  EXPECT_EQ(ev["schema"], "velto.evidence.v1");
  EXPECT_EQ(ev["conditions"], saved["environment"]);
  EXPECT_EQ(ev["overall"], saved["overall"]);
  EXPECT_NE(content.find("\"evidence\": {\n    \"admin\": false,\n    \"agent\": \"velto-pc-benchmark\",\n    \"conditions\""),
            std::string::npos);
  EXPECT_NE(content.find("{\n        \"durationMs\": "), std::string::npos);
  const auto logs = s["log"];
  bool savedRow = false;
  for (const auto& row : logs) savedRow |= row["message"] == "Report saved to " + pathToUtf8(path);
  EXPECT_TRUE(savedRow);
  EXPECT_EQ(reportDownloadName(Mode::Benchmark, id), "velto-pc-benchmark-" + id + ".json");
  EXPECT_EQ(reportDownloadName(Mode::Scan, "Ab3_x-Y9zQ0k"), "velto-pc-repair-Ab3_x-Y9zQ0k.json");
}

TEST_F(RunTest, EvidenceOfASkippedStageCarriesEveryKey) {
  Report r;
  r.kind = "scan";
  Stage skipped;
  skipped.key = "audio";
  skipped.status = StageStatus::Skipped;
  skipped.weight = 3;
  r.stages = {skipped};
  r.evidence = buildEvidence(r);
  const JsonValue ev = JsonValue::parse(encodeJson(r).value())["evidence"];
  const JsonValue st = ev["stages"][0];
  EXPECT_EQ(st.size(), 10u);
  EXPECT_EQ(st["startedAt"], "");
  EXPECT_EQ(st["durationMs"], 0);
  EXPECT_TRUE(st["metrics"].is_null());
  EXPECT_EQ(ev["agent"], "velto-pc-repair");
}

TEST_F(RunTest, UnwritableFolderLogsAWarningAndTheRunStillCompletes) {
  const auto blocker = dir_ / "not-a-folder";
  std::ofstream(blocker) << "x";
  Settings settings = loopbackSettings(Mode::Benchmark);
  settings.dataFolder = blocker / "VeltoPC";
  App app(settings, allStages(fixedStage(StageStatus::Done, 75)));
  const JsonValue s = runToEnd(app);
  EXPECT_EQ(s["status"], "done");
  EXPECT_FALSE(s.contains("reportPath"));
  bool warned = false;
  for (const auto& row : s["log"]) {
    const std::string m = row["message"];
    warned |= row["level"] == "warn" && m.rfind("Could not save report: ", 0) == 0;
  }
  EXPECT_TRUE(warned);
}

TEST(NewID, TwelveBase64UrlCharactersEachTimeNew) {
  const std::string a = newID(), b = newID();
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9_-]{12}"))) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velto
