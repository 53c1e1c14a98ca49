#include "stages/stage_inventory.h"

#include <gtest/gtest.h>

#include <fstream>

#include "probes/powershell.h"
#include "stages/stage_table.h"
#include "support/app_fixture.h"
#include "support/outcome_lookup.h"

namespace velto {
namespace {

using test::valueOf;

using namespace std::chrono_literals;

const char* const kNineLabels[] = {"OS",          "CPU",  "Cores / threads", "Memory",         "Motherboard",
                                   "BIOS", "Physical disks",  "Network adapters", "Audio endpoints"};

std::vector<std::string> labelsOf(const StageOutcome& o) {
  std::vector<std::string> labels;
  for (const Metric& m : *o.metrics) labels.push_back(m.label);
  return labels;
}

// A healthy map in the shape the inventory script gives, numbers as floats.
JsonValue desktopMap() {
  return parseJsonDocument(
             R"({"hostname":"DESKTOP-7K2M9QF","os":"Microsoft Windows 11 Pro","cpu":"Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz",
                 "cores":8,"threads":16,"motherboard":"Dell Inc. 0WR7PY","bios":"Dell Inc. 2.19.0 07/11/2023 02:00:00",
                 "ramGb":15.9,"gpus":["NVIDIA GeForce GTX 1660 SUPER | driver 31.0.15.3179 | 1920x1080 @ 60Hz"],
                 "monitors":["DELL P2419H"],"battery":"No battery"})",
             JsonNumbers::kDoubles)
      .value();
}

TEST(SystemText, MapValuesAsText) {
  const JsonValue map = parseJsonDocument(
                            R"({"os":"Windows","cores":8,"ramGb":15.9,"none":null,"flag":true,"big":4293918720})",
                            JsonNumbers::kDoubles)
                            .value();
  const std::pair<const char*, const char*> cases[] = {
      {"os", "Windows"}, {"cores", "8"},   {"ramGb", "15.9"},         {"none", ""},
      {"absent", ""},    {"flag", "true"}, {"big", "4293918720"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(systemText(map, key), want) << key;
  EXPECT_EQ(systemText(JsonValue(), "os"), "") << "not even an object";
}

TEST(JudgeInventory, HealthyMachine) {
  const StageOutcome o = judgeInventory(desktopMap(), 2, 3, 4);
  EXPECT_EQ(o.status, StageStatus::Done);
  EXPECT_EQ(o.score, 100);
  EXPECT_EQ(o.summary, "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz \u00b7 15.9 GB RAM \u00b7 2 physical disks");
  ASSERT_TRUE(o.findings);
  EXPECT_TRUE(o.findings->empty());
  const std::vector<Metric> want = {
      {"OS", "Microsoft Windows 11 Pro", "", ""},
      {"CPU", "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz", "", ""},
      {"Cores / threads", "8 / 16", "", ""},
      {"Memory", "15.9 GB", "", ""},
      {"Motherboard", "Dell Inc. 0WR7PY", "", ""},
      {"BIOS", "Dell Inc. 2.19.0 07/11/2023 02:00:00", "", ""},
      {"Physical disks", "2", "", ""},
      {"Network adapters", "3", "", ""},
      {"Audio endpoints", "4", "", ""},
      {"Graphics", "NVIDIA GeForce GTX 1660 SUPER | driver 31.0.15.3179 | 1920x1080 @ 60Hz", "", ""},
      {"Monitor", "DELL P2419H", "", ""},
  };
  EXPECT_EQ(*o.metrics, want);
}

TEST(JudgeInventory, Cases) {
  const struct {
    const char* name;
    const char* change;  // members merged over the desktop map ("null" removes one)
    std::int64_t disks;
    std::vector<std::pair<std::string, std::string>> values;  // expected metric values
    bool graphics, monitor;
    const char* summary;
  } cases[] = {
      {"no video data and no monitors", R"({"gpus":[],"monitors":[]})", 2, {}, false, false, nullptr},
      {"lists absent", R"({"gpus":null,"monitors":null})", 2, {}, false, false, nullptr},
      {"not lists", R"({"gpus":"NVIDIA","monitors":7})", 2, {}, false, false, nullptr},
      {"unnamed internal panel", R"({"monitors":[""]})", 2, {{"Monitor", ""}}, true, true, nullptr},
      {"counts absent", R"({"cores":null,"threads":null})", 2, {{"Cores / threads", "0 / 0"}}, true, true, nullptr},
      {"counts with fractions and as text", R"({"cores":8.9,"threads":" 16 "})", 2, {{"Cores / threads", "8 / 16"}},
       true, true, nullptr},
      {"memory whole", R"({"ramGb":32})", 2, {{"Memory", "32.0 GB"}}, true, true,
       "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz \u00b7 32.0 GB RAM \u00b7 2 physical disks"},
      {"disk query failed", "{}", 0, {{"Physical disks", "0"}}, true, true,
       "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz \u00b7 15.9 GB RAM \u00b7 0 physical disks"},
  };
  for (const auto& c : cases) {
    JsonValue map = desktopMap();
    map.merge_patch(parseJsonDocument(c.change, JsonNumbers::kDoubles).value());
    const StageOutcome o = judgeInventory(map, c.disks, 1, 1);
    EXPECT_EQ(o.status, StageStatus::Done) << c.name;
    EXPECT_EQ(o.score, 100) << c.name;
    std::vector<std::string> labels(std::begin(kNineLabels), std::end(kNineLabels));
    if (c.graphics) labels.push_back("Graphics");
    if (c.monitor) labels.push_back("Monitor");
    EXPECT_EQ(labelsOf(o), labels) << c.name;
    for (const auto& [label, value] : c.values) EXPECT_EQ(valueOf(o, label), value) << c.name;
    if (c.summary) {
      EXPECT_EQ(o.summary, c.summary) << c.name;
    }
  }
}

TEST(JudgeInventory, FailedInventoryWarnsWithNineMetricsAndOneFinding) {
  const StageOutcome o = judgeInventory(JsonValue{{"error", "powershell.exe timed out"}}, 0, 2, 5);
  EXPECT_EQ(o.status, StageStatus::Warn);
  EXPECT_EQ(o.score, 0);
  EXPECT_EQ(o.summary, "Inventory failed: powershell.exe timed out");
  const std::vector<Metric> want = {
      {"OS", "", "", ""},          {"CPU", "", "", ""},  {"Cores / threads", "0 / 0", "", ""},
      {"Memory", "0.0 GB", "", ""}, {"Motherboard", "", "", ""}, {"BIOS", "", "", ""},
      {"Physical disks", "0", "", ""}, {"Network adapters", "2", "", ""}, {"Audio endpoints", "5", "", ""},
  };
  EXPECT_EQ(*o.metrics, want);
  ASSERT_TRUE(o.findings);
  EXPECT_EQ(*o.findings, (std::vector<Finding>{{"warn", "System inventory could not be read", "powershell.exe timed out",
                                                "Run the agent as administrator and retry."}}));
}

// The stage itself, against the fake powershell.exe.
class InventoryStage : public ::testing::Test {
 protected:
  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  App app_{test::withProbes(test::loopbackSettings(Mode::Scan)), defaultStageTable()};
};

TEST_F(InventoryStage, DesktopPublishesTheMapAndReportsProgress) {
  EXPECT_FALSE(app_.systemMap());
  const auto result = stageInventory(test::StageOnApp(app_, "inventory"), Context::background());
  ASSERT_FALSE(result.error());
  const StageOutcome& o = result.value();
  EXPECT_EQ(o.status, StageStatus::Done);
  EXPECT_EQ(o.score, 100);
  EXPECT_EQ(o.summary,
            "AMD Ryzen 7 5800X 8-Core Processor              \u00b7 31.9 GB RAM \u00b7 2 physical disks");
  EXPECT_EQ(valueOf(o, "Physical disks"), "2");
  EXPECT_EQ(valueOf(o, "Network adapters"), "2");
  EXPECT_EQ(valueOf(o, "Audio endpoints"), "5");
  EXPECT_EQ(valueOf(o, "Cores / threads"), "8 / 16");
  EXPECT_EQ(valueOf(o, "Monitor"), "DELL S2721DGF");

  const auto system = app_.systemMap();
  ASSERT_TRUE(system);
  EXPECT_EQ((*system)["hostname"], "DESKTOP-7K2M9QF");

  const JsonValue state = test::stateOf(app_);
  std::vector<std::string> messages;
  for (const auto& row : state["log"]) messages.push_back(row["message"]);
  EXPECT_EQ(messages, (std::vector<std::string>{"Reading firmware, CPU, memory modules, disks and buses",
                                                "Enumerating GPUs, monitors, network adapters and battery",
                                                "Cross-checking device inventory"}));
  EXPECT_EQ(test::stageIn(state, "inventory")["progress"], 80);
}

TEST_F(InventoryStage, TimedOutInventoryLeavesTheOneKeyErrorMap) {
  App app(test::withProbes(test::loopbackSettings(Mode::Scan), {.script = 2s}), defaultStageTable());
  // Each script would end after 10 s with no output, well within the agent's own
  // limit: only the App's 2 s limit makes it a timeout.
  test::ScopedEnv slow("VELTO_FAKE_PS", std::string("#fake:sleep=10000"));
  const auto result = stageInventory(test::StageOnApp(app, "inventory"), Context::background());
  ASSERT_FALSE(result.error()) << "the stage never fails";
  const StageOutcome& o = result.value();
  EXPECT_EQ(o.status, StageStatus::Warn);
  EXPECT_EQ(o.score, 0);
  EXPECT_EQ(o.summary, "Inventory failed: powershell.exe timed out");
  EXPECT_EQ(labelsOf(o), std::vector<std::string>(std::begin(kNineLabels), std::end(kNineLabels)));
  EXPECT_EQ(valueOf(o, "Physical disks"), "0");
  EXPECT_EQ(valueOf(o, "Audio endpoints"), "0");
  ASSERT_EQ(o.findings->size(), 1u);
  EXPECT_EQ(app.systemMap(), (JsonValue{{"error", "powershell.exe timed out"}}));
}

TEST_F(InventoryStage, FailingDiskQueryCountsNoDisksAndStillScores100) {
  test::TempDir dir;
  const std::string table = dir.file("table.tsv");
  // The disk script prints nothing ("empty PowerShell output"); the rest answer as a laptop.
  std::ofstream(dir.file("empty.txt"), std::ios::binary).flush();
  std::ofstream(table, std::ios::binary) << "probe:system-inventory\tsystem_laptop.json\n"
                                         << "probe:disk-health\t" << dir.file("empty.txt") << "\n"
                                         << "probe:net-adapters\tnet_adapters_laptop.json\n"
                                         << "probe:audio\taudio_laptop.json\n";
  test::ScopedEnv useTable("VELTO_FAKE_PS_TABLE", table);
  const StageOutcome o = stageInventory(test::StageOnApp(app_, "inventory"), Context::background()).value();
  EXPECT_EQ(o.status, StageStatus::Done);
  EXPECT_EQ(o.score, 100);
  EXPECT_EQ(valueOf(o, "Physical disks"), "0");
  EXPECT_EQ(valueOf(o, "Network adapters"), "1");
  EXPECT_EQ(valueOf(o, "Memory"), "15.7 GB");
  EXPECT_EQ(valueOf(o, "Monitor"), "") << "the panel has no friendly name, the metric is still there";
  EXPECT_EQ(o.summary, "12th Gen Intel(R) Core(TM) i7-1260P \u00b7 15.7 GB RAM \u00b7 0 physical disks");
}

}  // namespace
}  // namespace velto
