// The run conditions: decoding the probe's reply (the fixtures of the fake
// powershell.exe), the flags and their sentences, and the JSON the report carries.
#include "core/run_conditions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "base/ascii.h"
#include "base/json_value.h"
#include "platform/power_mode.h"
#include "probes/run_conditions_probe.h"
#include "support/fixed_processor.h"
#include "support/slow_start.h"
#include "support/test_process.h"

namespace velto {
namespace {

JsonValue fixture(const std::string& name) {
  std::ifstream in(std::string(VELTO_FAKE_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parseJsonDocument(text.str());
  EXPECT_FALSE(parsed.error()) << name;
  return parsed.value();
}

PowerMoment moment(std::optional<bool> onBattery, std::optional<double> charge, std::optional<double> temp) {
  PowerMoment m;
  m.onBattery = onBattery;
  m.chargePercent = charge;
  m.tempC = temp;
  return m;
}

std::vector<std::string> keysOf(const std::vector<ConditionFlag>& flags) {
  std::vector<std::string> keys;
  for (const auto& f : flags) keys.push_back(f.key);
  return keys;
}

TEST(RunConditions, FlagsOfTheFixtureMachines) {
  // The power moments are what power_desktop.json and power_laptop_battery.json read as.
  RunConditions desktop;
  desktop.start = decodeConditionsReply(fixture("conditions_desktop.json"), moment(false, std::nullopt, 26.9));
  desktop.end = moment(false, std::nullopt, 31.0);
  EXPECT_TRUE(conditionFlags(desktop).empty());
  EXPECT_EQ(desktop.start.backgroundLoadPercent, 3.2);  // (3 + 2.5 + 4.1) ÷ 3
  EXPECT_EQ(desktop.start.powerPlanName, "Balanced");
  EXPECT_EQ(desktop.start.virtualMachine, false);
  EXPECT_EQ(desktop.start.freeMemoryMb, 20542);

  RunConditions laptop;
  laptop.start = decodeConditionsReply(fixture("conditions_laptop_saver.json"), moment(true, 64, 45.1));
  laptop.end = moment(true, 58, 61.5);
  EXPECT_EQ(laptop.start.backgroundLoadPercent, 35);  // (38 + 31.5 + 35.5) ÷ 3
  const std::vector<ConditionFlag> expected = {
      {"battery", "Running on battery", "Windows slows the processor on battery: plug in the charger and run again."},
      {"powerSaver", "Power plan \u201cPower saver\u201d is active",
       "This plan holds the processor back: choose Balanced or High performance in Power Options and run again."},
      {"backgroundLoad", "Processor 35% busy before the run",
       "Other programs were using the processor: close them, wait a minute and run again."},
  };
  EXPECT_EQ(conditionFlags(laptop), expected);
}

TEST(RunConditions, EachFlagAndItsThreshold) {
  struct Case {
    const char* what;
    PowerMoment start;
    std::optional<PowerMoment> end;
    std::string planGuid;
    std::optional<double> load;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"unknown everything", {}, std::nullopt, "", std::nullopt, {}},
      {"load at 20 % is not above it", moment(false, {}, 40), {}, "", 20.0, {}},
      {"load just above 20 %", moment(false, {}, 40), {}, "", 20.1, {"backgroundLoad"}},
      {"79.9 °C is not hot", moment(false, {}, 79.9), {}, "", 2.0, {}},
      {"80 °C is a hot start", moment(false, {}, 80), {}, "", 2.0, {"hotStart"}},
      {"unplugged during the run", moment(false, {}, 40), moment(true, 90, 50), "", 2.0, {"battery"}},
      {"plugged in during the run still ran on battery", moment(true, 50, 40), moment(false, 55, 50), "", 2.0,
       {"battery"}},
      {"high performance", moment(false, {}, 40), {}, "8c5e7fda-e8bf-4a96-9a85-e6e23a8c635c", 2.0, {}},
      {"all four", moment(true, 20, 85), {}, kPowerSaverGuid, 50.0,
       {"battery", "powerSaver", "backgroundLoad", "hotStart"}},
  };
  for (const Case& c : cases) {
    RunConditions rc;
    rc.start.power = c.start;
    rc.start.powerPlanGuid = c.planGuid;
    rc.start.backgroundLoadPercent = c.load;
    rc.end = c.end;
    EXPECT_EQ(keysOf(conditionFlags(rc)), c.flags) << c.what;
  }
  RunConditions unplugged;
  unplugged.start.power = moment(false, {}, 40);
  unplugged.end = moment(true, 90, 50);
  EXPECT_EQ(conditionFlags(unplugged)[0].title, "The charger was unplugged during the run");
  RunConditions hot;
  hot.start.power = moment(false, {}, 84.6);
  EXPECT_EQ(conditionFlags(hot)[0].title, "ACPI thermal zone already at 85\u00b0C at the start");
  EXPECT_EQ(conditionFlags(hot)[0].advice,
            "A hot processor slows itself down: let the PC cool for a few minutes and run again.");
}

TEST(RunConditions, WindowsPowerModesOnTopOfBalancedCountLikePowerSaver) {
  // powercfg names Balanced under every Windows 11 power mode; the effective overlay
  // (GUID_POWER_MODE_*) and Energy Saver tell the rest.
  constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
  struct Case {
    const char* what;
    std::string plan;
    std::string overlay;
    std::optional<bool> energySaver;
    std::string title;  // of the powerSaver flag; "" when there is none
  };
  const Case cases[] = {
      {"Balanced, balanced mode", kBalanced, "00000000-0000-0000-0000-000000000000", false, ""},
      {"Balanced, best performance", kBalanced, "ded574b5-45a0-4f42-8737-46345c09c238", false, ""},
      {"Balanced, best power efficiency", kBalanced, kBestEfficiencyModeGuid, false,
       "Power mode \u201cBest power efficiency\u201d is active"},
      {"Balanced, Energy Saver on", kBalanced, "00000000-0000-0000-0000-000000000000", true, "Energy Saver is on"},
      {"mode and Energy Saver unknown", kBalanced, "", std::nullopt, ""},
      {"the Power saver plan names itself first", kPowerSaverGuid, kBestEfficiencyModeGuid, true,
       "Power plan \u201cPower saver\u201d is active"},
  };
  for (const Case& c : cases) {
    RunConditions rc;
    rc.start.powerPlanGuid = c.plan;
    rc.start.powerModeOverlay = c.overlay;
    rc.start.energySaver = c.energySaver;
    const std::vector<ConditionFlag> flags = conditionFlags(rc);
    if (c.title.empty()) {
      EXPECT_TRUE(flags.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(flags.size(), 1u) << c.what;
    EXPECT_EQ(flags[0].key, "powerSaver") << c.what;
    EXPECT_EQ(flags[0].title, c.title) << c.what;
  }
  RunConditions efficient;
  efficient.start.powerModeOverlay = kBestEfficiencyModeGuid;
  EXPECT_EQ(conditionFlags(efficient)[0].advice,
            "This power mode holds the processor back: choose Balanced or Best performance under Power mode in "
            "Settings and run again.");
  RunConditions saver;
  saver.start.energySaver = true;
  EXPECT_EQ(conditionFlags(saver)[0].advice,
            "Energy Saver holds the processor back: turn it off in Settings, under Power & battery, and run again.");
  // The report carries the flag; the start facts keep their keys.
  const JsonValue json = conditionsJson(efficient);
  EXPECT_EQ(json["flags"][0]["key"], "powerSaver");
  EXPECT_FALSE(json["start"].contains("powerModeOverlay"));
}

TEST(RunConditions, ThePowerModeTheLoadAndTheZoneAreReadInThisProcess) {
  // No program starts for them: gathering the start conditions starts the power and
  // the run-conditions probes only. The background load and the zone are the
  // processor reader's (fixed here), ahead of the fake's answers.
  const auto tools = test::FakeTools::withPowerShell();
  test::ScopedEnv noDirectives("VELTO_FAKE_PS", std::nullopt);
  test::TempDir dir;
  test::ScopedEnv calls("VELTO_FAKE_PS_CALLS", dir.file("calls.txt"));
  test::FixedProcessorReader processor({41.96, std::nullopt, 52.3});
  const StartConditions start = gatherStartConditions(test::kSlowStartProbes, processor, std::chrono::milliseconds(1));
  EXPECT_EQ(test::readFile(dir.file("calls.txt")), "power\nrun-conditions\n");
  EXPECT_EQ(start.powerPlanName, "Balanced");
  EXPECT_EQ(start.backgroundLoadPercent, 42.0);
  EXPECT_EQ(start.power.tempC, 52.3);
  // Where the agent reads no zone, the power query's stands (the desktop's 26.9).
  test::FixedProcessorReader none({});
  const StartConditions fallback = gatherStartConditions(test::kSlowStartProbes, none, std::chrono::milliseconds(1));
  EXPECT_EQ(fallback.power.tempC, 26.9);
  // The fixture's reply still carries load samples of its own, as the script printed
  // them before the agent sampled the load itself: they stand where it has none.
  EXPECT_EQ(fallback.backgroundLoadPercent, 3.2);

  // The host build's stand-in knows nothing; Windows either gives a GUID or nothing
  // (Wine has no such export).
  const platform::PowerModeReading mode = platform::readPowerMode();
  EXPECT_EQ(start.powerModeOverlay, mode.overlayGuid);
#ifdef _WIN32
  if (!mode.overlayGuid.empty()) {
    EXPECT_EQ(mode.overlayGuid.size(), 36u) << mode.overlayGuid;
    EXPECT_EQ(mode.overlayGuid, asciiLower(mode.overlayGuid));
  }
#else
  EXPECT_EQ(mode.overlayGuid, "");
  EXPECT_EQ(mode.energySaver, std::nullopt);
#endif
}

TEST(RunConditions, VirtualMachinesByMakerAndModel) {
  struct Case {
    const char* manufacturer;
    const char* model;
    std::optional<bool> vm;
  };
  const Case cases[] = {
      {"Microsoft Corporation", "Virtual Machine", true},
      {"Microsoft Corporation", "Surface Laptop 5", false},
      {"VMware, Inc.", "VMware7,1", true},
      {"innotek GmbH", "VirtualBox", true},
      {"QEMU", "Standard PC (Q35 + ICH9, 2009)", true},
      {"Xen", "HVM domU", true},
      {"LENOVO", "20XW0026GE", false},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(looksVirtual(c.manufacturer, c.model), c.vm) << c.model;
}

TEST(RunConditions, RepliesThatDoNotDecodeLeaveFactsUnknown) {
  const JsonValue replies[] = {
      JsonValue(),
      JsonValue("text"),
      parseJsonDocument(R"({"freeMemoryMb":"lots","loadSamples":"busy","powerPlanGuid":7,"model":null})").value(),
  };
  for (const JsonValue& reply : replies) {
    const StartConditions c = decodeConditionsReply(reply, {});
    EXPECT_FALSE(c.freeMemoryMb.has_value());
    EXPECT_FALSE(c.backgroundLoadPercent.has_value());
    EXPECT_TRUE(c.powerPlanGuid.empty());
    EXPECT_FALSE(c.virtualMachine.has_value());
  }
  // The reader refuses a number past the double range, but a value built otherwise
  // may hold an infinity: no load to tell, and the conditions still encode.
  const double inf = std::numeric_limits<double>::infinity();
  JsonValue one = jsonObject();
  one["loadSamples"] = inf;
  JsonValue both = jsonObject();
  both["loadSamples"] = JsonValue::array({inf, -inf});
  for (const JsonValue& reply : {one, both}) {
    const StartConditions c = decodeConditionsReply(reply, {});
    EXPECT_FALSE(c.backgroundLoadPercent.has_value()) << reply.dump();
    RunConditions rc;
    rc.start = c;
    EXPECT_FALSE(encodeJsonValue(conditionsJson(rc)).error()) << reply.dump();
  }
  // A single load sample printed as a bare number still counts.
  EXPECT_EQ(decodeConditionsReply(parseJsonDocument(R"({"loadSamples":12.5})").value(), {}).backgroundLoadPercent, 12.5);
}

TEST(RunConditions, PowerMomentOfThePowerCollector) {
  struct Case {
    const char* what;
    PowerInfo info;
    std::optional<bool> onBattery;
    std::optional<double> charge;
    std::optional<double> temp;
  };
  PowerInfo desktop;  // power_desktop.json
  desktop.acOnline = true;
  desktop.tempC = 26.9;
  PowerInfo battery;  // power_laptop_battery.json
  battery.batteryPresent = true;
  battery.chargePercent = 64;
  battery.status = "1";
  battery.tempC = 45.1;
  PowerInfo charging = battery;
  charging.acOnline = true;
  PowerInfo failed;  // what a failed probe leaves
  const Case cases[] = {
      {"desktop", desktop, false, std::nullopt, 26.9},
      {"laptop on battery", battery, true, 64, 45.1},
      {"laptop charging", charging, false, 64, 45.1},
      {"nothing read", failed, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const PowerMoment m = powerMoment(c.info);
    EXPECT_EQ(m.onBattery, c.onBattery) << c.what;
    EXPECT_EQ(m.chargePercent, c.charge) << c.what;
    EXPECT_EQ(m.tempC, c.temp) << c.what;
  }
}

TEST(RunConditions, JsonOfTheLaptopOnBattery) {
  RunConditions laptop;
  laptop.start = decodeConditionsReply(fixture("conditions_laptop_saver.json"), moment(true, 64, 45.1));
  laptop.end = moment(true, 58, std::nullopt);
  const auto text = encodeJsonValue(conditionsJson(laptop));
  ASSERT_FALSE(text.error());
  EXPECT_EQ(text.value(),
            R"({"end":{"chargePercent":58,"powerSource":"battery","tempC":null,"tempNeedsAdmin":false},)"
            R"("flags":[{"advice":"Windows slows the processor on battery: plug in the charger and run again.",)"
            R"("key":"battery","title":"Running on battery"},)"
            R"({"advice":"This plan holds the processor back: choose Balanced or High performance in Power Options )"
            R"(and run again.","key":"powerSaver","title":"Power plan )" "\u201cPower saver\u201d" R"( is active"},)"
            R"({"advice":"Other programs were using the processor: close them, wait a minute and run again.",)"
            R"("key":"backgroundLoad","title":"Processor 35% busy before the run"}],)"
            R"("start":{"backgroundLoadPercent":35,"chargePercent":64,"freeMemoryMb":5120,)"
            R"("machine":"LENOVO 20XW0026GE","powerPlan":"Power saver",)"
            R"("powerPlanGuid":"a1841308-3541-4fab-bc81-f71556f20b4a","powerSource":"battery","tempC":45.1,)"
            R"("tempNeedsAdmin":false,"totalMemoryMb":16079,"virtualMachine":false}})");
  RunConditions unknown;
  EXPECT_EQ(conditionsJson(unknown)["start"]["powerSource"], "unknown");
  EXPECT_TRUE(conditionsJson(unknown)["end"].is_null());
}

}  // namespace
}  // namespace velto
