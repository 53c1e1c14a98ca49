// Whole reports, byte for byte: a scan and a benchmark whose stages end with the
// outcomes of tests/fixtures/reports/golden_outcomes.json, under a clock that stands
// still and a fixed report id, must save exactly the documents beside it
// (scan_report.json and benchmark_report.json, made by make_scan_report.js and
// make_benchmark_report.js from the same outcomes).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "base/vector_kernels.h"
#include "core/app.h"
#include "platform/system_info.h"
#include "stages/stage_table.h"
#include "support/app_fixture.h"
#include "support/fixed_processor.h"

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

StageStatus statusNamed(const std::string& word) {
  for (const StageStatus s : {StageStatus::Done, StageStatus::Warn, StageStatus::Skipped}) {
    if (statusWord(s) == word) return s;
  }
  ADD_FAILURE() << "a stage does not end " << word;
  return StageStatus::Done;
}

std::string text(const JsonValue& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? std::string() : it->get<std::string>();
}

// The stage function that ends as `o` says: with its error, or with its outcome
// after adding its samples (the host labels them with the stage's key).
StageFn planted(const JsonValue& o) {
  if (o.contains("error")) {
    const std::string error = o["error"];
    return [error](StageHost&, const ContextPtr&) { return Result<StageOutcome>(Error(error)); };
  }
  StageOutcome out{statusNamed(o["status"]), o["score"].get<std::int64_t>(), o["summary"], std::nullopt, std::nullopt};
  if (o.contains("metrics")) {
    out.metrics.emplace();
    for (const auto& m : o["metrics"]) out.metrics->push_back({m["label"], m["value"], text(m, "unit"), text(m, "state")});
  }
  if (o.contains("findings")) {
    out.findings.emplace();
    for (const auto& f : o["findings"]) out.findings->push_back({f["severity"], f["title"], f["detail"], text(f, "fix")});
  }
  if (o.contains("spread")) {
    out.spread.emplace();
    for (const auto& s : o["spread"]) {
      const double rsd = s["rsdPercent"];
      out.spread->push_back({s["label"], s["unit"], rsd, s["min"], s["max"], s["count"], rsd > 10});
    }
  }
  const JsonValue samples = o.value("samples", JsonValue::array());
  return [out, samples](StageHost& host, const ContextPtr&) {
    for (const auto& s : samples)
      host.addSample(host.sinceRunStart(), s.value("cpu", 0.0), s.value("temp", 0.0), 0, s.value("net", 0.0), 0);
    return Result<StageOutcome>(out);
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

std::string fixture(const std::string& name) {
  const auto file = test::readFile(std::string(VELTO_REPORT_FIXTURES "/") + name);
  EXPECT_TRUE(file) << VELTO_REPORT_FIXTURES "/" << name;
  return file.value_or("");
}

// The stored document with this machine's values in place of its placeholders.
std::string expectedDocument(const std::string& name) {
  std::string expected = fixture(name);
  fillIn(expected, "@PLATFORM@", platform::platformName());
  fillIn(expected, "@HOSTNAME@", platform::hostName());
  fillIn(expected, "@MEMORY_KERNEL@", vectorPathName(activeVectorPath()));
  return expected;
}

// Runs a standard user's run of `mode` (the elevation check fails) whose stages end
// with the planted outcomes of the mode, and returns the saved report's file name
// and bytes.
std::pair<std::string, std::string> savedReport(Mode mode) {
  const JsonValue golden = JsonValue::parse(fixture("golden_outcomes.json"))[std::string(modeName(mode))];
  StageTable table = defaultStageTable();
  for (StageSpec& spec : table.stages) {
    if (!spec.card(mode) || spec.needsPage) continue;  // the page is not open: not run
    if (!golden["outcomes"].contains(spec.key)) {
      ADD_FAILURE() << "golden_outcomes.json has no " << modeName(mode) << " outcome for the stage " << spec.key;
      return {};
    }
    spec.run = planted(golden["outcomes"][spec.key]);
  }

  // The settings give no elevation, so the run is a standard user's; every probe of
  // the run's conditions fails.
  const auto tools = test::FakeTools::withPowerShell();
  test::ScopedEnv failing("VELTO_FAKE_PS", "#fake:exit=1");
  test::TempDir config;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", config.text());
  test::ScopedEnv appData("APPDATA", config.text());

  Settings settings = test::loopbackSettings(mode);
  settings.tuning.processor = test::fixedProcessor();  // nothing known, as the fixed document has it
  settings.clock = std::make_shared<StillClock>();
  settings.ids = std::make_shared<FixedIds>(golden["id"]);
  settings.build = {"1.0.0", "0123456789abcdef0123456789abcdef01234567", 1767225600,
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "Unsigned build"};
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

TEST(ReportGolden, AScanWithFixedOutcomesSavesTheStoredDocument) {
  const auto [name, saved] = savedReport(Mode::Scan);
  EXPECT_EQ(name, "pc-repair-GoldenScan01.json");
  EXPECT_EQ(saved, expectedDocument("scan_report.json"));
}

TEST(ReportGolden, ABenchmarkWithFixedOutcomesSavesTheStoredDocument) {
  const auto [name, saved] = savedReport(Mode::Benchmark);
  EXPECT_EQ(name, "pc-benchmark-GoldenBench1.json");
  EXPECT_EQ(saved, expectedDocument("benchmark_report.json"));
}

}  // namespace
}  // namespace velto
