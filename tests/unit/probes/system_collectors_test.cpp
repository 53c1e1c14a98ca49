#include "probes/system_collectors.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/utf8.h"
#include "fakes/fake_common.h"
#include "probes/powershell.h"
#include "probes/ps_literal.h"
#include "probes/scripts/audio.h"
#include "probes/scripts/disk_free.h"
#include "probes/scripts/disk_health.h"
#include "probes/scripts/display.h"
#include "probes/scripts/net_adapters.h"
#include "probes/scripts/power.h"
#include "probes/scripts/sensors.h"
#include "probes/scripts/system_inventory.h"
#include "support/oem_code_page.h"
#include "support/slow_start.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

// Long enough for a slow start under Wine; a test that shows a deadline passing
// gives its own.
const ProbeLimits kProbes = test::kSlowStartProbes;

// The keys by which the fake powershell.exe's canned table (and the tables these
// tests write) picks an answer for a probe: its name.
constexpr const char* kPowerKey = "probe:power";
constexpr const char* kSensorsKey = "probe:sensors";

// Every test runs against the fake powershell.exe, first on PATH, with kProbes as
// limits unless a test shortens them. Without a VELTO_FAKE_PS directive each script
// gets its canned desktop answer.
class Collectors : public ::testing::Test {
 protected:
  // Answers the scripts from a table of our own: each row is a key and a fixture
  // name (relative to the fixture folder, or an absolute path).
  void useTable(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string text;
    for (const auto& [marker, file] : rows) text += marker + "\t" + file + "\n";
    const std::string path = dir_.file("table.tsv");
    std::ofstream(path, std::ios::binary) << text;
    table_.emplace("VELTO_FAKE_PS_TABLE", path);
  }

  // Every script gets the same directives.
  void answerAll(const std::string& directives) { answer_.emplace("VELTO_FAKE_PS", directives); }

  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
  test::TempDir dir_;
  std::optional<test::ScopedEnv> table_;
  std::optional<test::ScopedEnv> answer_;
};

// --- the scripts themselves ---------------------------------------------------------

TEST(CollectorScripts, EachProbeCarriesItsNameAheadOfTheWrappedScript) {
  const std::string command = probeCommand(scripts::kDisplayProbe);
  EXPECT_EQ(command, "# velto-probe: display\n" + asciiJsonScript(scripts::kDisplay));
  EXPECT_EQ(scripts::kDisplayProbe.body, scripts::kDisplay);
}

TEST(CollectorScripts, InventoryIsTrimmedAndConvertedDeepAndCompact) {
  const std::string script = systemInventoryScript();
  EXPECT_EQ(script.rfind("$os = Get-CimInstance -ClassName Win32_OperatingSystem\n", 0), 0u) << script;
  const std::string tail = "\n} | ConvertTo-Json -Depth 8 -Compress";
  ASSERT_GE(script.size(), tail.size());
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
}

TEST(CollectorScripts, ThermalZoneIsReadByTheSharedFragmentBeforeItIsUsed) {
  // Both scripts carry the one fragment, once, behind Test-NeedsAdmin (which it
  // calls) and ahead of the line that reports $t.
  const std::string zone = scripts::kThermalZoneFragment;
  for (const std::string& script : {std::string(scripts::kSensorSnapshot), std::string(scripts::kPower)}) {
    const auto at = script.find(zone);
    ASSERT_NE(at, std::string::npos) << script;
    EXPECT_EQ(script.find(zone, at + 1), std::string::npos) << script;
    EXPECT_LT(script.find("function Test-NeedsAdmin"), at) << script;
    EXPECT_GT(script.find("tempC = $t"), at) << script;
  }
}

TEST(PsSingleQuoted, OutsideTextStaysInsideTheLiteral) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "''"},
      {"C:\\Users\\Ana\\AppData\\Local\\Temp", "'C:\\\\Users\\\\Ana\\\\AppData\\\\Local\\\\Temp'"},
      {"C:\\Users\\O'Brien\\", "'C:\\\\Users\\\\O''Brien\\\\'"},
      {"'; Remove-Item C:\\ -Recurse; '", "'''; Remove-Item C:\\\\ -Recurse; '''"},
      {"$env:TEMP $(calc) `n \"x\"", "'$env:TEMP $(calc) `n \"x\"'"},  // nothing expands inside single quotes
      // PowerShell also ends a literal at the typographic quotes U+2018..U+201B.
      {"D:\\O\u2019Neil\u2018s \u201a\u201b", "'D:\\\\O\u2019\u2019Neil\u2018\u2018s \u201a\u201a\u201b\u201b'"},
      {"caf\xe9", "'caf\xef\xbf\xbd'"},  // a stray code-page byte is no quote
      {"\xe2\x80", "'\xef\xbf\xbd\xef\xbf\xbd'"},  // half a U+2019 is not one either
  };
  for (const auto& c : cases) EXPECT_EQ(psSingleQuoted(c.in), c.want) << c.in;
}

TEST(SplitMonitorNames, PiecesTrimmedEmptiesDropped) {
  const struct {
    const char* joined;
    std::vector<std::string> want;
  } cases[] = {
      {"DELL S2721DGF | LG ULTRAGEAR", {"DELL S2721DGF", "LG ULTRAGEAR"}},
      {"DELL S2721DGF", {"DELL S2721DGF"}},
      {"", {}},
      {" | ", {}},
      {"|A||  B |\t", {"A", "B"}},
      {"  Generic PnP Monitor  ", {"Generic PnP Monitor"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitMonitorNames(c.joined), c.want) << c.joined;
}

// --- each collector against the canned desktop answers -------------------------------

TEST_F(Collectors, EachScriptReachesPowerShellWhole) {
  const std::string args = dir_.file("args.txt");
  answerAll("#fake:argsto=" + args + "\n#fake:say={}");
  const std::string path = "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\";
  const std::string inventory = systemInventoryScript();
  const std::string free = diskFreeScript(path);
  const struct {
    const char* name;
    std::function<void()> call;
    ProbeScript probe;
  } cases[] = {
      {"inventory", [] { collectSystemWindows(kProbes); }, {"system-inventory", inventory}},
      {"display", [] { collectDisplayInfo(kProbes); }, scripts::kDisplayProbe},
      {"audio", [] { collectAudioInfo(kProbes); }, scripts::kAudioProbe},
      {"adapters", [] { collectNetAdapters(kProbes); }, scripts::kNetAdaptersProbe},
      {"disks", [] { (void)collectDiskHealth(kProbes); }, scripts::kDiskHealthProbe},
      {"free", [&] { diskFreeMB(kProbes, path); }, {"disk-free", free}},
      {"sensors", [] { (void)readSensorSnapshot(kProbes); }, scripts::kSensorSnapshotProbe},
  };
  for (const auto& c : cases) {
    c.call();
    const std::string want = "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-Command\n" +
                             fake::escapeArgument(std::string(kPsPreferenceLine) + probeCommand(c.probe)) + "\n";
    EXPECT_EQ(test::readFile(args), want) << c.name;
  }
  // The power script alone, since a reply with a temperature needs no snapshot.
  answerAll("#fake:argsto=" + args + "\n#fake:say={\"tempC\":20}");
  EXPECT_EQ(collectPowerInfo(kProbes).tempC, 20);
  EXPECT_EQ(test::readFile(args), "-NoProfile\n-NonInteractive\n-ExecutionPolicy\nBypass\n-Command\n" +
                                      fake::escapeArgument(std::string(kPsPreferenceLine) +
                                                           probeCommand(scripts::kPowerProbe)) +
                                      "\n");
  EXPECT_NE(free.find("GetPathRoot('C:\\\\Users\\\\O''Brien\\\\AppData\\\\Local\\\\Temp\\\\')"), std::string::npos);
}

TEST_F(Collectors, SystemMapOfTheDesktop) {
  const JsonValue system = collectSystemWindows(kProbes);
  EXPECT_FALSE(system.contains("error")) << system.dump();
  EXPECT_EQ(system["hostname"], "DESKTOP-7K2M9QF");
  EXPECT_EQ(system["os"], "Microsoft Windows 11 Pro");
  EXPECT_EQ(system["kernel"], system["version"]);
  // AMD pads the processor name with blanks; the map passes it on as Windows gives it.
  EXPECT_EQ(system["cpu"], "AMD Ryzen 7 5800X 8-Core Processor             ");
  EXPECT_EQ(toFloat(system["cores"]), 8);
  EXPECT_EQ(toFloat(system["threads"]), 16);
  EXPECT_TRUE(system["cores"].is_number_float()) << "generic maps hold numbers as floats";
  EXPECT_EQ(toFloat(system["ramGb"]), 31.9);
  EXPECT_EQ(system["bios"], "American Megatrends Inc. 3202 09/25/2023 02:00:00");
  EXPECT_EQ(system["uptime"], "/Date(1734339127500)/");
  EXPECT_EQ(system["monitors"], JsonValue::array({"DELL S2721DGF", "LG ULTRAGEAR"}));
  EXPECT_EQ(system["gpus"][0], "NVIDIA GeForce RTX 3070 | driver 32.0.15.6094 | 2560x1440 @ 165Hz");
  EXPECT_EQ(system["disks"][1], "WDC WD20EZBX-00AYRA0 | 1863GB | IDE");
  EXPECT_EQ(system["battery"], "No battery");
  EXPECT_EQ(system.size(), 22u);
}

TEST_F(Collectors, SystemMapListsStayListsWithOneItemOrNone) {
  const struct {
    const char* fixture;
    std::size_t ramModules, gpus, disks, adapters, monitors;
  } cases[] = {
      {"system_laptop.json", 1, 1, 1, 1, 1},
      {"system_vm.json", 1, 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    answerAll(std::string("#fake:file=") + c.fixture);
    const JsonValue system = collectSystemWindows(kProbes);
    const std::pair<const char*, std::size_t> lists[] = {{"ramModules", c.ramModules},
                                                         {"gpus", c.gpus},
                                                         {"disks", c.disks},
                                                         {"adapters", c.adapters},
                                                         {"monitors", c.monitors}};
    for (const auto& [key, size] : lists) {
      ASSERT_TRUE(system[key].is_array()) << c.fixture << " " << key;
      EXPECT_EQ(system[key].size(), size) << c.fixture << " " << key;
    }
  }
  answerAll("#fake:file=system_laptop.json");
  const JsonValue laptop = collectSystemWindows(kProbes);
  EXPECT_EQ(laptop["battery"], "L21M4PE0 | 87% | status 2");
  EXPECT_EQ(laptop["monitors"], JsonValue::array({""})) << "an internal panel without a friendly name";
}

TEST_F(Collectors, SystemMapKeepsCodePageNamesReadable) {
  // A computer named BÜRO-PC, as code page 850 prints it (Ü is 9A, not UTF-8; 437
  // has it at the same place): the bytes are read in the console's code page.
  test::OemCodePage oem;
  answerAll(
      "#fake:hex=7b22686f73746e616d65223a22429a524f2d5043222c226f73223a224d6963726f736f66742057696e646f77732031312050"
      "726f222c226d6f6e69746f7273223a5b225068696c697073203234335637225d7d0d0a");
  const JsonValue system = collectSystemWindows(kProbes);
  EXPECT_EQ(system["hostname"], "B\u00DCRO-PC");
  EXPECT_EQ(system["monitors"], JsonValue::array({"Philips 243V7"}));
  EXPECT_FALSE(system.contains("error"));
}

TEST_F(Collectors, SystemMapIsOnlyTheErrorWhenTheScriptFails) {
  const struct {
    const char* directives;
    std::string error;  // whole text, or the start of it when `prefixOnly`
    bool prefixOnly;
  } cases[] = {
      {"#fake:exit=1", "exit status 1", false},
      {"#fake:exit=0", "empty PowerShell output", false},
      {"#fake:say=Get-CimInstance : Access denied", "PowerShell JSON: json: ", true},
      {"#fake:say=[{\"os\":\"Windows\"}]", "PowerShell JSON: json: cannot unmarshal array", true},
  };
  for (const auto& c : cases) {
    answerAll(c.directives);
    const JsonValue system = collectSystemWindows(kProbes);
    ASSERT_EQ(system.size(), 1u) << system.dump();
    ASSERT_TRUE(system["error"].is_string()) << system.dump();
    const std::string error = system["error"];
    if (c.prefixOnly) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST_F(Collectors, SystemMapAfterATimeoutIsExactlyTheTimedOutError) {
  answerAll("#fake:say={\"os\":\"half\"}\n#fake:sleep=forever");
  EXPECT_EQ(collectSystemWindows({.script = 2s}), (JsonValue{{"error", "powershell.exe timed out"}}));
}

TEST_F(Collectors, DisplayModeAndMonitors) {
  DisplayInfo d = collectDisplayInfo(kProbes);
  EXPECT_EQ(d.width, 2560);
  EXPECT_EQ(d.height, 1440);
  EXPECT_EQ(d.refreshHz, 165);
  EXPECT_EQ(d.colorDepth, 32);
  EXPECT_EQ(d.monitors, (std::vector<std::string>{"DELL S2721DGF", "LG ULTRAGEAR"}));

  answerAll("#fake:file=display_laptop.json");
  d = collectDisplayInfo(kProbes);
  EXPECT_EQ(d.width, 2880);
  EXPECT_EQ(d.refreshHz, 90);
  EXPECT_TRUE(d.monitors.empty());

  // No video controller: the members are null and stay 0, which is not a failure.
  answerAll("#fake:say={\"width\":null,\"height\":null,\"refreshHz\":null,\"colorDepth\":null,\"monitors\":\"\"}");
  d = collectDisplayInfo(kProbes);
  EXPECT_EQ(d.colorDepth, 0);
  EXPECT_EQ(d.width, 0);
}

TEST_F(Collectors, DisplayFallbackOnFailure) {
  for (const char* directives : {"#fake:exit=1", "#fake:say=not json", "#fake:say={\"width\":1920.5,\"height\":1080}"}) {
    answerAll(directives);
    const DisplayInfo d = collectDisplayInfo(kProbes);
    EXPECT_EQ(d.width, 0) << directives;
    EXPECT_EQ(d.height, 0) << directives;
    EXPECT_EQ(d.refreshHz, 0) << directives;
    EXPECT_EQ(d.colorDepth, 24) << directives;
    EXPECT_TRUE(d.monitors.empty()) << directives;
  }
}

TEST_F(Collectors, AudioDevicesThenEndpoints) {
  test::OemCodePage oem;
  EXPECT_EQ(collectAudioInfo(kProbes),
            (std::vector<std::string>{"Realtek(R) Audio [OK]", "NVIDIA High Definition Audio [OK]",
                                      "Speakers (Realtek(R) Audio)", "Realtek Digital Output (Realtek(R) Audio)",
                                      "DELL S2721DGF (NVIDIA High Definition Audio)"}));
  const struct {
    const char* directives;
    std::vector<std::string> want;
  } cases[] = {
      // ConvertTo-Json writes ' as \u0027.
      {"#fake:file=audio_laptop.json",
       {"Realtek(R) Audio [OK]", "Intel(R) Smart Sound Technology for Digital Microphones [OK]",
        "Speakers (Realtek(R) Audio)", "Microphone Array (Intel(R) Smart Sound Technology for Digital Microphones)",
        "Headphones (Maria's AirPods)"}},
      // Raw console code-page bytes (A9 and 81: ® and ü in code page 850, ⌐ and ü in
      // 437) are read in the console's code page.
      {"#fake:file=audio_oem.json",
       {test::OemCodePage::pick({{850, "Intel\u00AE Smart Sound Technology f\u00FCr MIPI SoundWire\u00AE Audio [OK]"},
                                 {437, "Intel\u2310 Smart Sound Technology f\u00FCr MIPI SoundWire\u2310 Audio [OK]"}}),
        "Lautsprecher (Realtek(R) Audio)"}},
      {"#fake:file=audio_vm.json", {"Remote Audio"}},
      {"#fake:say=[]", {}},
      {"#fake:exit=1", {}},
      {"#fake:say=Get-PnpDevice : Not found", {}},
  };
  for (const auto& c : cases) {
    answerAll(c.directives);
    EXPECT_EQ(collectAudioInfo(kProbes), c.want) << c.directives;
  }
}

TEST_F(Collectors, NetworkAdapters) {
  std::vector<NetAdapter> list = collectNetAdapters(kProbes);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Ethernet");
  EXPECT_EQ(list[0].desc, "Intel(R) Ethernet Controller (3) I225-V");
  EXPECT_EQ(list[0].state, "Up");
  EXPECT_EQ(list[0].speed, "2.5 Gbps");
  EXPECT_EQ(list[0].mac, "A8-5E-45-3C-9B-12");
  EXPECT_EQ(list[0].type, "802.3");
  EXPECT_EQ(list[1].state, "Disconnected");

  answerAll("#fake:file=net_adapters_laptop.json");  // one adapter prints a bare object
  list = collectNetAdapters(kProbes);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Wi-Fi");
  EXPECT_EQ(list[0].type, "Native 802.11");

  for (const char* none : {"#fake:exit=0", "#fake:exit=1", "#fake:say=garbage"}) {
    answerAll(none);
    EXPECT_TRUE(collectNetAdapters(kProbes).empty()) << none;
  }
}

TEST_F(Collectors, DiskHealth) {
  auto disks = collectDiskHealth(kProbes);
  EXPECT_FALSE(disks.error()) << disks.error().text();
  ASSERT_EQ(disks.value().size(), 2u);
  EXPECT_EQ(disks.value()[0].name, "Samsung SSD 980 PRO 1TB");
  EXPECT_EQ(disks.value()[0].media, "SSD");
  EXPECT_EQ(disks.value()[0].bus, "NVMe");
  EXPECT_EQ(disks.value()[0].health, "Healthy");
  EXPECT_EQ(disks.value()[0].wear, 2);
  EXPECT_EQ(disks.value()[0].tempC, 38);
  EXPECT_EQ(disks.value()[0].powerOnHours, 4187);
  EXPECT_EQ(disks.value()[0].sizeGb, 931.5);
  EXPECT_EQ(disks.value()[1].wear, 0) << "a null counter stays 0";
  EXPECT_FALSE(disks.value()[0].countersNeedAdmin) << "an administrator's reply, without the member";
  EXPECT_EQ(disks.value()[1].sizeGb, 1863);

  answerAll("#fake:file=disk_health_laptop.json");
  disks = collectDiskHealth(kProbes);
  EXPECT_FALSE(disks.error()) << disks.error().text();
  ASSERT_EQ(disks.value().size(), 1u) << "one disk prints a bare object";
  EXPECT_EQ(disks.value()[0].sizeGb, 476.9);

  answerAll("#fake:file=disk_health_ageing.json");
  disks = collectDiskHealth(kProbes);
  ASSERT_EQ(disks.value().size(), 2u);
  EXPECT_EQ(disks.value()[0].health, "Warning");
  EXPECT_EQ(disks.value()[0].readErrors, 148);
  EXPECT_EQ(disks.value()[0].writeErrors, 3);
  EXPECT_EQ(disks.value()[1].bus, "USB");
  EXPECT_EQ(disks.value()[1].powerOnHours, 0);

  answerAll("#fake:file=disk_health_standard_user.json");
  disks = collectDiskHealth(kProbes);
  ASSERT_EQ(disks.value().size(), 2u);
  EXPECT_TRUE(disks.value()[0].countersNeedAdmin && disks.value()[1].countersNeedAdmin);
  EXPECT_EQ(disks.value()[0].health, "Healthy") << "Get-PhysicalDisk itself answers a standard user";
  EXPECT_FALSE(collectDiskHealth(kProbes).error());

  answerAll("#fake:exit=0");  // no disk listed: the script prints nothing
  disks = collectDiskHealth(kProbes);
  EXPECT_FALSE(disks.hasValue());
  EXPECT_EQ(disks.error(), Error("empty PowerShell output"));
}

TEST(DiskHealthReply, ADiskInWarningHealthDecodesAsPrinted) {
  // The captured reply, read by the decoder the collector uses.
  const auto bytes = test::readFile(std::string(VELTO_FAKE_FIXTURES) + "/disk_health_warning.json");
  ASSERT_TRUE(bytes);
  const auto disks = decodeDiskHealth({std::string(trimSpace(*bytes)), {}});
  EXPECT_FALSE(disks.error()) << disks.error().text();
  ASSERT_EQ(disks.value().size(), 2u);
  EXPECT_EQ(disks.value()[1].name, "ST2000DM008-2FR102");
  EXPECT_EQ(disks.value()[1].health, "Warning");
  EXPECT_EQ(disks.value()[1].readErrors + disks.value()[1].writeErrors, 0) << "no failing counter besides";
}

TEST_F(Collectors, DiskFreeMegabytes) {
  EXPECT_EQ(diskFreeMB(kProbes, "C:\\Users\\Ana\\AppData\\Local\\Temp"), 312845);
  for (const char* failure : {"#fake:exit=1", "#fake:say=[]", "#fake:say={\"freeMb\":\"lots\"}"}) {
    answerAll(failure);
    EXPECT_EQ(diskFreeMB(kProbes, "C:\\Temp"), 0) << failure;
  }
}

TEST_F(Collectors, SensorSnapshot) {
  // The thermal zone reads 3000 tenths of a kelvin; the script's own rounding gives
  // 26.9 and the reply carries that number.
  const auto raw = ps(kProbes, "#fake:file=sensors_desktop.json");
  EXPECT_EQ(raw.output, "{\"load\":7,\"mhz\":3801,\"tempC\":26.9}");
  auto s = readSensorSnapshot(kProbes);
  EXPECT_FALSE(s.error()) << s.error().text();
  EXPECT_EQ(s.value().load, 7);
  EXPECT_EQ(s.value().mhz, 3801);
  EXPECT_EQ(s.value().tempC, 26.9);

  answerAll("#fake:file=sensors_no_zone.json");
  s = readSensorSnapshot(kProbes);
  EXPECT_FALSE(s.error());
  EXPECT_EQ(s.value().tempC, 0);
  EXPECT_FALSE(s.value().tempNeedsAdmin) << "no zone is not a refusal";

  // A standard user: the zone was refused, which the reply says beside the 0.
  answerAll("#fake:file=sensors_standard_user.json");
  s = readSensorSnapshot(kProbes);
  EXPECT_FALSE(s.error());
  EXPECT_EQ(s.value().tempC, 0);
  EXPECT_TRUE(s.value().tempNeedsAdmin);

  answerAll("#fake:exit=1");
  EXPECT_EQ(readSensorSnapshot(kProbes).error(), Error("exit status 1"));
}

TEST_F(Collectors, PowerOfADesktopAndOfLaptops) {
  PowerInfo p = collectPowerInfo(kProbes);
  EXPECT_FALSE(p.batteryPresent);
  EXPECT_EQ(p.chargePercent, 0);
  EXPECT_TRUE(p.acOnline);
  EXPECT_EQ(p.status, "") << "the numeric status code does not fill the text";
  EXPECT_EQ(p.tempC, 26.9);
  EXPECT_EQ(p.designWh, 0);
  EXPECT_EQ(p.healthPercent, 0);

  answerAll("#fake:file=power_laptop.json");
  p = collectPowerInfo(kProbes);
  EXPECT_TRUE(p.batteryPresent);
  EXPECT_EQ(p.chargePercent, 87);
  EXPECT_TRUE(p.acOnline);
  EXPECT_EQ(p.tempC, 50.1);

  answerAll("#fake:file=power_laptop_battery.json");  // BatteryStatus 1: discharging
  p = collectPowerInfo(kProbes);
  EXPECT_TRUE(p.batteryPresent);
  EXPECT_FALSE(p.acOnline);
  EXPECT_EQ(p.chargePercent, 64);
}

TEST_F(Collectors, PowerTemperatureFallsBackToTheSensorSnapshot) {
  const struct {
    const char* power;
    const char* sensors;
    double want;
  } cases[] = {
      {"power_laptop_no_zone.json", "sensors_laptop.json", 50.1},
      {"power_laptop_no_zone.json", "sensors_no_zone.json", 0},
      {"power_laptop.json", "sensors_desktop.json", 50.1},  // a reading of its own is kept
  };
  for (const auto& c : cases) {
    useTable({{kPowerKey, c.power}, {kSensorsKey, c.sensors}});
    EXPECT_EQ(collectPowerInfo(kProbes).tempC, c.want) << c.power << " " << c.sensors;
  }
  // Neither script answers: no battery, no mains power known, no temperature.
  const std::string empty = dir_.file("empty.txt");
  std::ofstream(empty, std::ios::binary).flush();
  useTable({{kPowerKey, empty}, {kSensorsKey, empty}});
  const PowerInfo p = collectPowerInfo(kProbes);
  EXPECT_FALSE(p.batteryPresent);
  EXPECT_FALSE(p.acOnline);
  EXPECT_EQ(p.chargePercent, 0);
  EXPECT_EQ(p.tempC, 0);
}

}  // namespace
}  // namespace velto
