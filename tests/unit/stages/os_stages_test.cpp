// The Windows health, security and stability stages as App methods, with the fake
// powershell.exe answering from the fixture table: their progress, their outcome, and
// the "windowsHealth" record the Windows health stage files into the report's system map.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/utf8.h"
#include "core/app.h"
#include "probes/powershell.h"
#include "stages/stage_security.h"
#include "stages/stage_stability.h"
#include "stages/stage_table.h"
#include "stages/stage_windows.h"
#include "support/app_fixture.h"
#include "support/stage_table_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::stageIn;
using test::stateOf;

class OsStages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velto-os-stages-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    config_.emplace("XDG_CONFIG_HOME", pathToUtf8(dir_));
  }
  void TearDown() override {
    for (const auto& p : saved_) std::filesystem::remove(p);
    std::filesystem::remove_all(dir_);
  }

  // A scan in which every stage but the real Windows health stage finishes at once.
  // Returns the report's system map.
  JsonValue scanSystemMap(App& app) {
    EXPECT_TRUE(eventually([&] { return !app.start(); }, 20s));
    EXPECT_TRUE(eventually(
        [&] {
          const std::string status = stateOf(app)["status"];
          return status == "done" || status == "error";
        },
        60s));
    const JsonValue s = stateOf(app);
    if (s.contains("reportPath")) saved_.push_back(std::filesystem::u8path(s["reportPath"].get<std::string>()));
    EXPECT_EQ(s["status"], "done");
    return s.contains("report") ? s["report"]["system"] : JsonValue();
  }

  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  test::ScopedEnv noDirectives_{"VELTO_FAKE_PS", std::nullopt};
  std::filesystem::path dir_;
  std::optional<test::ScopedEnv> config_;
  std::vector<std::filesystem::path> saved_;
};

TEST_F(OsStages, WindowsHealthIsFiledInTheSystemMap) {
  App app(test::withProbes(test::loopbackSettings(Mode::Scan)),
          test::withStage(test::allStages(test::fixedStage(StageStatus::Done, 90)), "windows", stageWindows));

  // No inventory ran before, so the stage creates the map.
  const JsonValue system = scanSystemMap(app);
  ASSERT_TRUE(system.is_object()) << system.dump();
  ASSERT_TRUE(system.contains("windowsHealth")) << system.dump();
  const JsonValue& wh = system["windowsHealth"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : wh.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"build", "driverProblems", "edition", "installedCount", "installedSample",
                                            "lastBoot", "pendingReboot", "recentUpdates", "servicesNotRunning",
                                            "startup", "stoppedServices", "updateService"}));
  EXPECT_EQ(wh["servicesNotRunning"], JsonValue::array());
  EXPECT_EQ(wh["stoppedServices"], JsonValue::array());
  EXPECT_EQ(wh["startup"].size(), 7u);
  EXPECT_EQ(wh["installedSample"].size(), 30u);
  EXPECT_EQ(wh["recentUpdates"][0], "KB5048685 12/11/2024 00:00:00");
  EXPECT_EQ(wh["installedCount"], 41);
  EXPECT_EQ(wh["pendingReboot"], false);
  EXPECT_EQ(wh["edition"], "Microsoft Windows 11 Pro");
  EXPECT_EQ(wh["lastBoot"], "/Date(1734338117500)/");

  const JsonValue windows = stageIn(stateOf(app), "windows");
  EXPECT_EQ(windows["status"], "done");
  EXPECT_EQ(windows["score"], 100);
  EXPECT_EQ(windows["summary"], "0 stopped automatic services, 0 driver problems, 7 startup entries");
  EXPECT_EQ(windows["metrics"].size(), 10u);

  // A later run whose read fails leaves no record behind from the earlier one.
  test::ScopedEnv broken("VELTO_FAKE_PS", std::string("#fake:file=windows_health_wrong_kind.json"));
  const JsonValue after = scanSystemMap(app);
  EXPECT_TRUE(after.is_object());
  EXPECT_FALSE(after.contains("windowsHealth")) << after.dump();
  const JsonValue failed = stageIn(stateOf(app), "windows");
  EXPECT_EQ(failed["status"], "warn");
  EXPECT_EQ(failed["score"], 0);
  EXPECT_EQ(failed["findings"][0]["title"], "Windows health check failed");
}

TEST_F(OsStages, SecurityAndStabilityReportProgressAndTheirOutcome) {
  App app(test::withProbes(test::loopbackSettings(Mode::Scan)), defaultStageTable());
  const ContextPtr ctx = Context::background();

  const Result<StageOutcome> security = stageSecurity(test::StageOnApp(app, "security"), ctx);
  EXPECT_FALSE(security.error());
  EXPECT_EQ(security.value().status, StageStatus::Done);
  EXPECT_EQ(security.value().score, 95);
  JsonValue s = stateOf(app);
  EXPECT_EQ(stageIn(s, "security")["progress"], 10);
  EXPECT_EQ(s["current"], "Checking Secure Boot, TPM, Defender, firewall and encryption");

  const Result<StageOutcome> stability = stageStability(test::StageOnApp(app, "stability"), ctx);
  EXPECT_FALSE(stability.error());
  EXPECT_EQ(stability.value().status, StageStatus::Done);
  EXPECT_EQ(stability.value().score, 100);
  s = stateOf(app);
  EXPECT_EQ(stageIn(s, "stability")["progress"], 15);
  EXPECT_EQ(s["log"].back()["message"], "Reading critical system events from the last seven days");

  const Result<StageOutcome> windows = stageWindows(test::StageOnApp(app, "windows"), ctx);
  EXPECT_FALSE(windows.error());
  EXPECT_EQ(stageIn(stateOf(app), "windows")["progress"], 10);
  EXPECT_EQ(stateOf(app)["current"], "Checking services, startup entries, drivers and update state");
}

TEST_F(OsStages, ThirdPartySuitesAndOffAntivirusAtTheStage) {
  App app(test::withProbes(test::loopbackSettings(Mode::Scan)), defaultStageTable());
  const struct {
    const char* fixture;
    std::int64_t score;
    std::vector<std::string> titles;
    const char* antivirus;
    const char* secureBoot;
    const char* tpm;
    const char* latestUpdate;
  } cases[] = {
      // German Windows: 11.12.2024 is December 11.
      {"security_suite.json", 95, {}, "Windows Defender (off, up to date) \u00B7 Norton 360 (on, up to date)", "On",
       "Present, ready", "KB5048685 12/11/2024"},
      {"security_av_off.json", 75, {"Real-time protection is off"}, "Windows Defender (off, up to date)", "On",
       "Present, ready", "KB5048685 12/11/2024"},
      {"security_undetermined.json", 75, {}, "Windows Defender (on, up to date)", "Unknown", "Unknown",
       "KB5048685 12/11/2024"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv answer("VELTO_FAKE_PS", std::string("#fake:file=") + c.fixture);
    const Result<StageOutcome> r = stageSecurity(test::StageOnApp(app, "security"), Context::background());
    ASSERT_FALSE(r.error());
    EXPECT_EQ(r.value().score, c.score) << c.fixture;
    std::vector<std::string> titles;
    for (const Finding& f : *r.value().findings) titles.push_back(f.title);
    EXPECT_EQ(titles, c.titles) << c.fixture;
    EXPECT_EQ((*r.value().metrics)[8], (Metric{"Antivirus", c.antivirus, "", ""})) << c.fixture;
    EXPECT_EQ((*r.value().metrics)[0], (Metric{"Secure Boot", c.secureBoot, "", ""})) << c.fixture;
    EXPECT_EQ((*r.value().metrics)[1], (Metric{"TPM", c.tpm, "", ""})) << c.fixture;
    EXPECT_EQ((*r.value().metrics)[6], (Metric{"Latest update", c.latestUpdate, "", ""})) << c.fixture;
  }
}

TEST_F(OsStages, TheWindowsStageOfAFresh24H2AndOfACrashedSearch) {
  App app(test::withProbes(test::loopbackSettings(Mode::Scan)), defaultStageTable());
  {
    test::ScopedEnv answer("VELTO_FAKE_PS", std::string("#fake:file=windows_health_24h2.json"));
    const Result<StageOutcome> r = stageWindows(test::StageOnApp(app, "windows"), Context::background());
    EXPECT_EQ(r.value().score, 100);
    EXPECT_EQ(r.value().summary, "0 stopped automatic services, 0 driver problems, 3 startup entries");
    EXPECT_EQ(r.value().metrics->back(), (Metric{"Latest update", "KB5048667 12/11/2024 00:00:00", "", ""}));
    // The report's record keeps every stopped service with the facts that judged it.
    const JsonValue stopped = (*app.systemMap())["windowsHealth"]["stoppedServices"];
    ASSERT_EQ(stopped.size(), 8u);
    EXPECT_EQ(stopped[0]["serviceType"], 96);
    EXPECT_EQ((*app.systemMap())["windowsHealth"]["recentUpdates"][3], "KB5043080 09/13/2024 00:00:00");
  }
  test::ScopedEnv answer("VELTO_FAKE_PS", std::string("#fake:file=windows_health_search_crashed.json"));
  const Result<StageOutcome> r = stageWindows(test::StageOnApp(app, "windows"), Context::background());
  EXPECT_EQ(r.value().score, 90);
  EXPECT_EQ((*r.value().metrics)[3], (Metric{"Automatic services stopped", "2", "", ""}));
  ASSERT_EQ(r.value().findings->size(), 1u);
  EXPECT_NE(r.value().findings->front().detail.find("WSearch: Windows Search (exit code 1067)"), std::string::npos);
}

TEST_F(OsStages, UnreadableEventLogSkipsTheStabilityStage) {
  App app(test::withProbes(test::loopbackSettings(Mode::Scan), {.script = 2s}), defaultStageTable());
  // The script would end after 10 s with no output, well within the agent's own
  // limit: only the App's 2 s limit makes it a timeout.
  test::ScopedEnv slow("VELTO_FAKE_PS", std::string("#fake:sleep=10000"));
  const Result<StageOutcome> r = stageStability(test::StageOnApp(app, "stability"), Context::background());
  EXPECT_FALSE(r.error());
  EXPECT_EQ(r.value().status, StageStatus::Skipped);
  EXPECT_EQ(r.value().summary, "Event log unavailable: powershell.exe timed out");
  EXPECT_EQ(r.value().metrics, (std::vector<Metric>{{"Event log", "unavailable", "", ""}}));
}

}  // namespace
}  // namespace velto
