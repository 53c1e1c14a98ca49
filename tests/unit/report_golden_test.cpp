// Whole reports, byte for byte: a scan and a benchmark whose stages end with fixed
// outcomes, under a clock that stands still and a fixed report id, must save exactly
// the documents in tests/fixtures/reports (scan_report.json and benchmark_report.json,
// made by make_scan_report.js and make_benchmark_report.js beside them).
#include <gtest/gtest.h>

#include <array>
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
  explicit FixedIds(std::string id) : id_(std::move(id)) {}
  std::string newId() const override { return id_; }

 private:
  const std::string id_;
};

Metric metric(std::string label, std::string value, std::string unit = "", std::string state = "") {
  return {std::move(label), std::move(value), std::move(unit), std::move(state)};
}

Spread spread(std::string label, std::string unit, double rsdPercent, double min, double max, std::int64_t count) {
  return {std::move(label), std::move(unit), rsdPercent, min, max, count, rsdPercent > 10};
}

StageFn outcome(StageStatus status, std::int64_t score, std::string summary, MetricList metrics, FindingList findings,
                SpreadList spreads = std::nullopt) {
  return [=](StageHost&, const ContextPtr&) {
    return Result<StageOutcome>{StageOutcome{status, score, summary, metrics, findings, spreads}, {}};
  };
}

// `stage`, after it has added one sample to the chart for each of `points` (cpu,
// temp, net); the host labels them with the stage's key.
StageFn withSamples(std::vector<std::array<double, 3>> points, StageFn stage) {
  return [=](StageHost& host, const ContextPtr& ctx) {
    for (const auto& [cpu, temp, net] : points) host.addSample(host.sinceRunStart(), cpu, temp, 0, net, 0);
    return stage(host, ctx);
  };
}

// The same outcomes as make_scan_report.js.
std::map<std::string, StageFn> scanOutcomes() {
  using Metrics = std::vector<Metric>;
  using Findings = std::vector<Finding>;
  return {
      {"inventory", outcome(StageStatus::Done, 100, "Inventory collected",
                            Metrics{metric("Processor", "Example 8-core CPU")}, Findings{})},
      {"windows", outcome(StageStatus::Warn, 64, "2 automatic services are stopped",
                          Metrics{metric("Stopped services", "2", "", "warn")},
                          Findings{{"warn", "Automatic services are stopped",
                                    "Spooler and \"Windows Search\" start automatically but are not running.",
                                    "Start them in services.msc."}})},
      {"cpu", outcome(StageStatus::Done, 88, "Single-core 412.5 Mops/s \u00B7 all-core 2980.1 Mops/s",
                      Metrics{metric("Single-core", "412.5", "Mops/s"), metric("Peak temperature", "71.0", "\u00B0C")},
                      Findings{})},
      {"memory",
       [](StageHost&, const ContextPtr&) {
         return Result<StageOutcome>{{}, Error("memory buffer: cannot allocate 256 MB")};
       }},
      {"storage", outcome(StageStatus::Done, 75, "C:\\ 1812 MB/s write",
                          Metrics{metric("Sequential write", "1812", "MB/s", "good")}, Findings{})},
      {"gpu", outcome(StageStatus::Skipped, 0, "No Direct3D 11 device",
                      Metrics{metric("Adapter", "Microsoft Basic Render Driver")},
                      Findings{{"info", "No hardware GPU benchmark",
                                "The adapter was detected, but the native Direct3D workload could not run.", ""}})},
      {"network",
       outcome(StageStatus::Done, 60, "Download 94.2 Mbps", Metrics{metric("Download", "94.2", "Mbps")},
               Findings{{"warn", "Latency is high", "Mean TCP connect time was 180 ms.", "Use a wired connection."}})},
      {"power", outcome(StageStatus::Done, 100, "On AC power", std::nullopt, std::nullopt)},
      {"security",
       outcome(StageStatus::Warn, 50, "Secure Boot is off", Metrics{metric("Secure Boot", "Off", "", "bad")},
               Findings{{"critical", "Secure Boot is off", "The firmware starts unsigned boot loaders.",
                         "Turn on Secure Boot in the firmware settings."}})},
      {"stability", outcome(StageStatus::Done, 100, "No critical events in 7 days",
                            Metrics{metric("Critical events", "0")}, Findings{})},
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

// The same outcomes and samples as make_benchmark_report.js.
std::map<std::string, StageFn> benchmarkOutcomes() {
  using Metrics = std::vector<Metric>;
  using Findings = std::vector<Finding>;
  using Spreads = std::vector<Spread>;
  return {
      {"inventory", outcome(StageStatus::Done, 100, "Example 8-core CPU \u00B7 32.0 GB RAM \u00B7 2 physical disk(s)",
                            Metrics{metric("CPU", "Example 8-core CPU"), metric("Memory", "32.0 GB")}, Findings{})},
      {"cpu",
       withSamples({{97.5, 70.25, 0}, {99, 71.3, 0}},
                   outcome(StageStatus::Done, 91, "8 threads \u00B7 2980.1 Mops/s all-core \u00B7 retention 97%",
                           Metrics{metric("Single-core", "412.5", "Mops/s"), metric("All-core", "2980.1", "Mops/s"),
                                   metric("Peak temperature", "71.3", "\u00B0C", "warm")},
                           Findings{{"info", "Sustained load held", "The last interval kept 97% of the first.", ""}},
                           Spreads{spread("All-core", "Mops/s", 1.75, 2911.5, 3012.25, 10)}))},
      {"memory", outcome(StageStatus::Warn, 55, "6.2 GB/s write + read \u00B7 92 ns latency",
                         Metrics{metric("Sequential bandwidth", "6.2", "GB/s"), metric("Latency", "92", "ns")},
                         Findings{{"warn", "Memory bandwidth is low", "Three passes averaged 6.2 GB/s.",
                                   "Check that the memory runs in dual channel and at its rated speed."}},
                         Spreads{spread("Sequential bandwidth", "GB/s", 12.5, 5.5, 7.125, 3)})},
      {"storage",
       [](StageHost&, const ContextPtr&) {
         return Result<StageOutcome>{{}, Error("storage test file: no space left on device")};
       }},
      {"gpu", outcome(StageStatus::Skipped, 0, "Graphics adapter \u00B7 native GPU benchmark unavailable",
                      Metrics{metric("Adapter", "Microsoft Basic Render Driver"), metric("VRAM", "0 MB")},
                      Findings{{"warn", "Native GPU benchmark unavailable",
                                "The native Direct3D workload could not run.", ""}})},
      {"network", withSamples({{0, 0, 94.2}, {0, 0, 18.5}},
                              outcome(StageStatus::Done, 62, "94.2 Mbps down \u00B7 18.5 Mbps up \u00B7 12 ms latency",
                                      Metrics{metric("Download", "94.2", "Mbps"), metric("Upload", "18.5", "Mbps"),
                                              metric("Latency", "12", "ms")},
                                      Findings{}, Spreads{spread("Latency", "ms", 4.25, 11, 13.5, 5)}))},
      {"power", outcome(StageStatus::Done, 70, "Desktop power", std::nullopt, std::nullopt)},
  };
}

// Runs a standard user's run of `mode` (the elevation check fails) whose stages end
// with `outcomes`, and returns the saved report's file name and bytes.
std::pair<std::string, std::string> savedReport(Mode mode, const std::string& id,
                                                const std::map<std::string, StageFn>& outcomes) {
  const auto tools = test::FakeTools::withPowerShell();
  test::ScopedEnv failing("VELTO_FAKE_PS", "#fake:exit=1");
  test::TempDir config;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", config.text());
  test::ScopedEnv appData("APPDATA", config.text());

  Settings settings = test::loopbackSettings(mode);
  settings.clock = std::make_shared<StillClock>();
  settings.ids = std::make_shared<FixedIds>(id);
  StageTable table = defaultStageTable();
  for (const auto& [key, stage] : outcomes) table = test::withStage(std::move(table), key, stage);
  App app(settings, table);

  EXPECT_FALSE(app.start());
  EXPECT_TRUE(test::eventually([&] { return test::stateOf(app)["status"] != "running"; }));
  const JsonValue state = test::stateOf(app);
  EXPECT_EQ(state["status"], "done") << state.dump();
  if (!state.contains("reportPath")) {
    ADD_FAILURE() << state.dump();
    return {};
  }
  const std::filesystem::path path = std::filesystem::u8path(state["reportPath"].get<std::string>());
  const auto saved = test::readFile(pathToUtf8(path));
  EXPECT_TRUE(saved) << pathToUtf8(path);
  return {path.filename().string(), saved.value_or("")};
}

// The stored document with this machine's values in place of its placeholders.
std::string expectedDocument(const std::string& name) {
  const auto file = test::readFile(std::string(VELTO_REPORT_FIXTURES "/") + name);
  EXPECT_TRUE(file) << VELTO_REPORT_FIXTURES "/" << name;
  std::string expected = file.value_or("");
  fillIn(expected, "@PLATFORM@", platform::platformName());
  fillIn(expected, "@HOSTNAME@", platform::hostName());
  fillIn(expected, "@MEMORY_KERNEL@", vectorPathName(activeVectorPath()));
  return expected;
}

TEST(ReportGolden, AScanWithFixedOutcomesSavesTheStoredDocument) {
  const auto [name, saved] = savedReport(Mode::Scan, "GoldenScan01", scanOutcomes());
  EXPECT_EQ(name, "pc-repair-GoldenScan01.json");
  EXPECT_EQ(saved, expectedDocument("scan_report.json"));
}

TEST(ReportGolden, ABenchmarkWithFixedOutcomesSavesTheStoredDocument) {
  const auto [name, saved] = savedReport(Mode::Benchmark, "GoldenBench1", benchmarkOutcomes());
  EXPECT_EQ(name, "pc-benchmark-GoldenBench1.json");
  EXPECT_EQ(saved, expectedDocument("benchmark_report.json"));
}

}  // namespace
}  // namespace velto
