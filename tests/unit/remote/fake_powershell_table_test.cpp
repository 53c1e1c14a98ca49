// Every script the agent can send to PowerShell must find its own canned answer in
// the fake's table (tests/fixtures/powershell/table.tsv), so that the whole agent
// runs end to end on the fake. Each script goes through the real process bridge to
// the built fake, and must come back with exactly the fixture named for it: a
// missing row fails, and so does a key of another script that matches first. Probes
// are answered by their name alone, so a probe whose text happens to hold another
// row's key still gets its own answer.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "probes/powershell.h"
#include "probes/scripts/audio.h"
#include "probes/scripts/disk_health.h"
#include "probes/scripts/display.h"
#include "probes/scripts/disk_free.h"
#include "probes/scripts/memory.h"
#include "probes/scripts/net_adapters.h"
#include "probes/scripts/power.h"
#include "probes/scripts/run_conditions.h"
#include "probes/scripts/sensors.h"
#include "probes/scripts/system_inventory.h"
#include "probes/scripts/video_controller.h"
#include "probes/scripts/windows_checks.h"
#include "probes/system_collectors.h"
#include "remote/repair_actions.h"
#include "support/test_process.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

struct ScriptCase {
  std::string name;
  std::string script;   // as the agent passes it (the probe preference line included)
  std::string fixture;  // the answer it must get
};

std::string probe(const ProbeScript& p) { return std::string(kPsPreferenceLine) + probeCommand(p); }

std::vector<ScriptCase> probeScripts() {
  const std::string inventory = systemInventoryScript();
  const std::string free = diskFreeScript("C:\\Users\\Alex\\AppData\\Local\\Temp\\");
  return {
      {"system inventory", probe({scripts::kSystemInventoryName, inventory}), "system_desktop.json"},
      {"display", probe(scripts::kDisplayProbe), "display_desktop.json"},
      {"audio", probe(scripts::kAudioProbe), "audio_desktop.json"},
      {"network adapters", probe(scripts::kNetAdaptersProbe), "net_adapters_desktop.json"},
      {"disk health", probe(scripts::kDiskHealthProbe), "disk_health_desktop.json"},
      {"free space", probe({scripts::kDiskFreeName, free}), "disk_free_desktop.json"},
      {"sensor snapshot", probe(scripts::kSensorSnapshotProbe), "sensors_desktop.json"},
      {"power", probe(scripts::kPowerProbe), "power_desktop.json"},
      {"run conditions", probe(scripts::kRunConditionsProbe), "conditions_desktop.json"},
      {"windows health", probe(scripts::kWindowsHealthProbe), "windows_health.json"},
      {"security", probe(scripts::kSecurityProbe), "security.json"},
      {"stability", probe(scripts::kStabilityProbe), "stability.json"},
      {"video controller", probe(scripts::kVideoControllerProbe), "gpu_video_controller.json"},
      {"memory", probe(scripts::kMemoryProbe), "memory_desktop.json"},
  };
}

// The answer of each catalogue action. A new action without an entry here fails the
// test below, which walks the whole catalogue.
const std::map<std::string, std::string>& repairFixtures() {
  static const std::map<std::string, std::string> m = {
      {"sfc_scan", "repair_sfc_scan.txt"},
      {"dns_flush", "repair_dns_flush.txt"},
      {"check_disk", "repair_check_disk.txt"},
      {"repair_wmi", "repair_wmi.txt"},
      {"reset_proxy", "repair_reset_proxy.txt"},
      {"temp_cleanup", "repair_temp_cleanup.txt"},
      {"startup_audit", "repair_startup_audit.txt"},
      {"reset_firewall", "repair_reset_firewall.txt"},
      {"service_repair", "repair_service_repair.txt"},
      {"defender_quick_scan", "repair_defender_quick_scan.txt"},
      {"dism_restore_health", "repair_dism_restore_health.txt"},
      {"network_stack_reset", "repair_network_stack_reset.txt"},
      {"repair_time_service", "repair_time_service.txt"},
      {"windows_store_reset", "repair_windows_store_reset.txt"},
      {"power_plan_balanced", "repair_power_plan_balanced.txt"},
      {"print_spooler_reset", "repair_print_spooler_reset.txt"},
      {"repair_audio_service", "repair_audio_service.txt"},
      {"storage_health_audit", "repair_storage_health_audit.txt"},
      {"windows_update_reset", "repair_windows_update_reset.txt"},
      {"audio_endpoint_audit", "repair_audio_endpoint_audit.txt"},
      {"create_restore_point", "repair_create_restore_point.txt"},
      {"graphics_driver_audit", "repair_graphics_driver_audit.txt"},
      {"repair_windows_search", "repair_windows_search.txt"},
      {"repair_bluetooth_service", "repair_bluetooth_service.txt"},
  };
  return m;
}

class FakePowerShellTable : public ::testing::Test {
 protected:
  // The script's answer from the fake with its default table, as the bridge returns it.
  static CommandOutput answer(const std::string& script) {
    return execOutput(60s, "powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", script});
  }

  // The fixture as the bridge would return it (this test checks which answer a script
  // gets, not how its text is decoded).
  static std::optional<std::string> expected(const std::string& fixture) {
    const auto bytes = test::readFile(std::string(VELTO_FAKE_FIXTURES) + "/" + fixture);
    if (!bytes) return std::nullopt;
    return std::string(trimSpace(consoleOutputToUtf8(*bytes)));
  }

  void check(const ScriptCase& c) {
    SCOPED_TRACE(c.name);
    const auto want = expected(c.fixture);
    ASSERT_TRUE(want) << "fixture " << c.fixture << " is missing";
    const CommandOutput got = answer(c.script);
    EXPECT_FALSE(got.error) << got.error.text() << ": " << got.output;
    EXPECT_EQ(got.output, *want) << "the script did not get " << c.fixture;
  }

  test::ScopedEnv noDirectives_{"VELTO_FAKE_PS", std::nullopt};
  test::ScopedEnv defaultTable_{"VELTO_FAKE_PS_TABLE", std::nullopt};
  test::ScopedEnv defaultFixtures_{"VELTO_FAKE_PS_FIXTURES", std::nullopt};
  std::unique_ptr<test::FakeTools> tools_ = test::FakeTools::withPowerShell();
};

TEST_F(FakePowerShellTable, EveryProbeScriptGetsItsOwnAnswer) {
  for (const ScriptCase& c : probeScripts()) check(c);
}

TEST_F(FakePowerShellTable, EveryRepairActionGetsItsOwnTranscript) {
  ASSERT_FALSE(repairActionIds().empty());
  for (const std::string& id : repairActionIds()) {
    const auto it = repairFixtures().find(id);
    ASSERT_NE(it, repairFixtures().end()) << "no canned transcript named for the repair action " << id;
    check({id, findRepairAction(id).script, it->second});
  }
}

TEST_F(FakePowerShellTable, ProbeNamesAreUniqueAndTheOnlyKeyOfAProbe) {
  std::set<std::string> names;
  for (const ScriptCase& c : probeScripts()) {
    const std::size_t at = c.script.find(kProbeNameMarker);
    ASSERT_NE(at, std::string::npos) << c.name << " names no probe";
    const std::string name = c.script.substr(at + kProbeNameMarker.size(), c.script.find('\n', at) - at - kProbeNameMarker.size());
    EXPECT_TRUE(names.insert(name).second) << "two probes named " << name;
  }
  EXPECT_EQ(names.size(), probeScripts().size());

  // A probe is answered by its name even when its text holds another row's key: here
  // the memory probe's body also carries the bridge's own key and a cmdlet of the
  // security probe.
  const std::string body = std::string(scripts::kMemory) + "\n# velto-table-check Confirm-SecureBootUEFI";
  const CommandOutput got = answer(probe({"memory", body}));
  EXPECT_EQ(got.output, *expected("memory_desktop.json"));
}

TEST_F(FakePowerShellTable, AScriptWithoutARowFailsAndIsRecorded) {
  test::TempDir dir;
  test::ScopedEnv misses("VELTO_FAKE_PS_MISSES", dir.file("misses.txt"));
  CommandOutput got = answer(std::string(kPsPreferenceLine) + asciiJsonScript("Get-CimInstance Win32_Fan | ConvertTo-Json\nmore"));
  EXPECT_EQ(got.error, Error("exit status 1"));
  EXPECT_EQ(got.output, "fake powershell.exe: no canned output for this script");
  // A probe whose name has no row is recorded by its name line.
  got = answer(probe({"fans", "Get-CimInstance Win32_Fan | ConvertTo-Json"}));
  EXPECT_EQ(got.error, Error("exit status 1"));
  EXPECT_EQ(test::readFile(dir.file("misses.txt")),
            "Get-CimInstance Win32_Fan | ConvertTo-Json\n# velto-probe: fans\n");
}

TEST_F(FakePowerShellTable, EveryStartIsCountedByProbeName) {
  test::TempDir dir;
  test::ScopedEnv calls("VELTO_FAKE_PS_CALLS", dir.file("calls.txt"));
  (void)answer(probe(scripts::kDisplayProbe));
  (void)answer(findRepairAction("dns_flush").script);
  (void)answer(probe(scripts::kMemoryProbe));
  EXPECT_EQ(test::readFile(dir.file("calls.txt")), "display\nscript: & ipconfig.exe /flushdns\nmemory\n");
}

}  // namespace
}  // namespace velto
