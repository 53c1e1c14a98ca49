// A whole report, byte for byte: a scan whose stages end with fixed outcomes, under a
// clock that stands still and a fixed report id, must save exactly the document in
// tests/fixtures/reports/scan_report.json (made by make_scan_report.js beside it).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "base/vector_kernels.h"
#include "core/app.h"
#include "platform/system_info.h"
#include "support/app_fixture.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

class StillClock final : public TimeSource {
 public:
  // 2026-03-01T09:15:02Z
  SystemTime wallNow() const override { return SystemTime(std::chrono::seconds(1772356502)); }
  std::chrono::steady_clock::time_point steadyNow() const override {
    return std::chrono::steady_clock::time_point(1000h);
  }
};

class FixedIds final : public IdSource {
 public:
  std::string newId() const override { return "GoldenScan01"; }
};

Metric metric(std::string label, std::string value, std::string unit = "", std::string state = "") {
  return {std::move(label), std::move(value), std::move(unit), std::move(state)};
}

StageFn outcome(std::string status, std::int64_t score, std::string summary, MetricList metrics, FindingList findings) {
  return [=](StageHost&, const ContextPtr&) {
    return Result<StageOutcome>{StageOutcome{status, score, summary, metrics, findings}, {}};
  };
}

// The same outcomes as make_scan_report.js.
std::map<std::string, StageFn> fixedOutcomes() {
  using Metrics = std::vector<Metric>;
  using Findings = std::vector<Finding>;
  return {
      {"inventory", outcome("done", 100, "Inventory collected", Metrics{metric("Processor", "Example 8-core CPU")},
                            Findings{})},
      {"windows", outcome("warn", 64, "2 automatic services are stopped",
                          Metrics{metric("Stopped services", "2", "", "warn")},
                          Findings{{"warn", "Automatic services are stopped",
                                    "Spooler and \"Windows Search\" start automatically but are not running.",
                                    "Start them in services.msc."}})},
      {"cpu", outcome("done", 88, "Single-core 412.5 Mops/s \u00B7 all-core 2980.1 Mops/s",
                      Metrics{metric("Single-core", "412.5", "Mops/s"), metric("Peak temperature", "71.0", "\u00B0C")},
                      Findings{})},
      {"memory",
       [](StageHost&, const ContextPtr&) {
         return Result<StageOutcome>{{}, Error("memory buffer: cannot allocate 256 MB")};
       }},
      {"storage", outcome("done", 75, "C:\\ 1812 MB/s write", Metrics{metric("Sequential write", "1812", "MB/s", "good")},
                          Findings{})},
      {"gpu", outcome("skipped", 0, "No Direct3D 11 device", Metrics{metric("Adapter", "Microsoft Basic Render Driver")},
                      Findings{{"info", "No hardware GPU benchmark",
                                "The adapter was detected, but the native Direct3D workload could not run.", ""}})},
      {"network", outcome("done", 60, "Download 94.2 Mbps", Metrics{metric("Download", "94.2", "Mbps")},
                          Findings{{"warn", "Latency is high", "Mean TCP connect time was 180 ms.",
                                    "Use a wired connection."}})},
      {"power", outcome("done", 100, "On AC power", std::nullopt, std::nullopt)},
      {"security", outcome("warn", 50, "Secure Boot is off", Metrics{metric("Secure Boot", "Off", "", "bad")},
                           Findings{{"critical", "Secure Boot is off", "The firmware starts unsigned boot loaders.",
                                     "Turn on Secure Boot in the firmware settings."}})},
      {"stability", outcome("done", 100, "No critical events in 7 days", Metrics{metric("Critical events", "0")},
                            Findings{})},
  };
}

// Puts this machine's values where the stored document has placeholders.
void fillIn(std::string& text, const std::string& placeholder, const std::string& value) {
  std::string quoted;
  appendJsonString(quoted, value);
  const std::string target = "\"" + placeholder + "\"";
  for (std::size_t at = text.find(target); at != std::string::npos; at = text.find(target, at + quoted.size()))
    text.replace(at, target.size(), quoted);
}

TEST(ReportGolden, AScanWithFixedOutcomesSavesTheStoredDocument) {
  const auto expectedFile = test::readFile(VELTO_REPORT_FIXTURES "/scan_report.json");
  ASSERT_TRUE(expectedFile) << VELTO_REPORT_FIXTURES "/scan_report.json";
  std::string expected = *expectedFile;
  fillIn(expected, "@PLATFORM@", platform::platformName());
  fillIn(expected, "@HOSTNAME@", platform::hostName());
  fillIn(expected, "@MEMORY_KERNEL@", vectorPathName(activeVectorPath()));

  // The elevation check fails, so the run is a standard user's.
  const auto tools = test::FakeTools::withPowerShell();
  test::ScopedEnv failing("VELTO_FAKE_PS", "#fake:exit=1");
  test::TempDir config;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", config.text());
  test::ScopedEnv appData("APPDATA", config.text());

  Settings settings = test::loopbackSettings(Mode::Scan);
  settings.clock = std::make_shared<StillClock>();
  settings.ids = std::make_shared<FixedIds>();
  settings.build = {"1.0.0", "0123456789abcdef0123456789abcdef01234567", 1767225600,
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "Unsigned build"};
  StageTable table = defaultStageTable();
  for (const auto& [key, stage] : fixedOutcomes()) table = test::withStage(std::move(table), key, stage);
  App app(settings, table);

  ASSERT_FALSE(app.start());
  ASSERT_TRUE(test::eventually([&] { return test::stateOf(app)["status"] != "running"; }));
  const JsonValue state = test::stateOf(app);
  ASSERT_EQ(state["status"], "done") << state.dump();
  ASSERT_TRUE(state.contains("reportPath")) << state.dump();
  const std::filesystem::path path = std::filesystem::u8path(state["reportPath"].get<std::string>());
  EXPECT_EQ(path.filename().string(), "pc-repair-GoldenScan01.json");
  const auto saved = test::readFile(pathToUtf8(path));
  ASSERT_TRUE(saved) << pathToUtf8(path);
  EXPECT_EQ(*saved, expected);
}

}  // namespace
}  // namespace velto
