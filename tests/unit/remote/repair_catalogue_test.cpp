#include <gtest/gtest.h>

#include <algorithm>

#include "remote/repair_actions.h"

namespace velto {
namespace {

using std::chrono::minutes;

TEST(RepairCatalogue, TwentyFourActionsWithTheirLimitsAndFlags) {
  const auto& ids = repairActionIds();
  ASSERT_EQ(ids.size(), 24u);
  const std::vector<std::string> standardUser = {"dns_flush",           "temp_cleanup",          "startup_audit",
                                                 "power_plan_balanced", "storage_health_audit", "audio_endpoint_audit",
                                                 "graphics_driver_audit"};
  int adminCount = 0;
  for (const auto& id : ids) {
    const RepairAction action = findRepairAction(id);
    ASSERT_TRUE(action.found) << id;
    EXPECT_FALSE(action.script.empty()) << id;
    EXPECT_EQ(action.admin, std::find(standardUser.begin(), standardUser.end(), id) == standardUser.end()) << id;
    adminCount += action.admin;
    EXPECT_EQ(action.restart, id == "network_stack_reset" || id == "windows_update_reset") << id;
  }
  EXPECT_EQ(adminCount, 17);
  EXPECT_EQ(findRepairAction("sfc_scan").timeLimit, minutes(50));
  EXPECT_EQ(findRepairAction("dism_restore_health").timeLimit, minutes(65));
  EXPECT_EQ(findRepairAction("repair_wmi").timeLimit, minutes(12));
  EXPECT_EQ(findRepairAction("windows_store_reset").timeLimit, minutes(6));
}

// The published catalogue of repair actions: id, needs an elevated agent, time
// limit in minutes, restart flag.
TEST(RepairCatalogue, EveryEntryHasItsPublishedLimitAndFlags) {
  struct Entry {
    const char* id;
    bool admin;
    int minutes;
    bool restart;
  };
  static constexpr Entry kCatalogue[] = {
      {"sfc_scan", true, 50, false},
      {"dns_flush", false, 2, false},
      {"check_disk", true, 50, false},
      {"repair_wmi", true, 12, false},
      {"reset_proxy", true, 2, false},
      {"temp_cleanup", false, 5, false},
      {"startup_audit", false, 2, false},
      {"reset_firewall", true, 4, false},
      {"service_repair", true, 5, false},
      {"defender_quick_scan", true, 35, false},
      {"dism_restore_health", true, 65, false},
      {"network_stack_reset", true, 5, true},
      {"repair_time_service", true, 3, false},
      {"windows_store_reset", true, 6, false},
      {"power_plan_balanced", false, 2, false},
      {"print_spooler_reset", true, 3, false},
      {"repair_audio_service", true, 3, false},
      {"storage_health_audit", false, 3, false},
      {"windows_update_reset", true, 10, true},
      {"audio_endpoint_audit", false, 2, false},
      {"create_restore_point", true, 5, false},
      {"graphics_driver_audit", false, 2, false},
      {"repair_windows_search", true, 5, false},
      {"repair_bluetooth_service", true, 3, false},
  };
  std::vector<std::string> want;
  for (const Entry& e : kCatalogue) {
    SCOPED_TRACE(e.id);
    want.push_back(e.id);
    const RepairAction action = findRepairAction(e.id);
    ASSERT_TRUE(action.found);
    EXPECT_EQ(action.admin, e.admin);
    EXPECT_EQ(action.timeLimit, minutes(e.minutes));
    EXPECT_EQ(action.restart, e.restart);
  }
  EXPECT_EQ(repairActionIds(), want);
}

TEST(RepairCatalogue, IdsMatchExactly) {
  for (const char* id : {"SFC_SCAN", "Sfc_scan", "sfc_scan ", "", "rm -rf"}) {
    const RepairAction action = findRepairAction(id);
    EXPECT_FALSE(action.found) << id;
    EXPECT_TRUE(action.script.empty());
  }
}

TEST(RepairCatalogue, RefusalsRunNothing) {
  ActionResult r = executeRepairAction("SFC_SCAN", true);
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.error, "Refused: unknown repair action.");
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_FALSE(r.restart);
  for (const auto& id : repairActionIds()) {
    if (!findRepairAction(id).admin) continue;
    r = executeRepairAction(id, false);
    EXPECT_EQ(r.error, "Refused: this action requires the agent to run as administrator.") << id;
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_FALSE(r.restart) << "refusals carry no restart flag";
  }
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(RepairCatalogue, NoScriptDeletesThroughALink) {
  // Windows PowerShell 5.1's Remove-Item -Recurse follows directory junctions and
  // symbolic links, so an elevated clean-up could delete whatever a planted link points
  // at. No PowerShell runs here: the scripts are checked for their shape.
  for (const std::string& id : repairActionIds()) {
    const std::string script = findRepairAction(id).script;
    EXPECT_FALSE(contains(script, "Remove-Item ") && contains(script, "-Recurse")) << id;
  }
  // The two that delete files walk the tree themselves: no recursive listing or
  // removal, a reparse-point test before anything is entered or deleted, and only
  // non-recursive .NET deletes (DeleteFile, RemoveDirectory).
  for (const char* id : {"temp_cleanup", "print_spooler_reset"}) {
    const std::string script = findRepairAction(id).script;
    EXPECT_FALSE(contains(script, "-Recurse")) << id;
    EXPECT_FALSE(contains(script, "Remove-Item")) << id;
    EXPECT_TRUE(contains(script, "$item.Attributes -band [IO.FileAttributes]::ReparsePoint")) << id;
    EXPECT_TRUE(contains(script, "[IO.File]::GetAttributes($path) -band [IO.FileAttributes]::ReparsePoint")) << id;
    EXPECT_TRUE(contains(script, "[IO.Directory]::Delete($item.FullName, $false)")) << id;
    EXPECT_TRUE(contains(script, "[IO.File]::Delete($item.FullName)")) << id;
    EXPECT_TRUE(contains(script, "Get-ChildItem -LiteralPath $path -Force")) << id;
  }
}

TEST(RepairOutput, TrimmedAndTruncatedAtTwentyThousandBytes) {
  EXPECT_EQ(trimActionOutput("  \r\nDone.\r\n\r\n"), "Done.");
  const std::string big(25000, 'x');
  const std::string out = trimActionOutput("\n" + big + "\n");
  ASSERT_EQ(out.size(), 20000u + 21u);
  EXPECT_EQ(out.substr(0, 20000), big.substr(0, 20000));
  EXPECT_EQ(out.substr(20000), "\n\xE2\x80\xA6 output truncated");
  EXPECT_EQ(trimActionOutput(std::string(20000, 'y')).size(), 20000u);
}

TEST(RepairOutput, DurationText) {
  EXPECT_EQ(durationText(minutes(50)), "50m0s");
  EXPECT_EQ(durationText(minutes(65)), "1h5m0s");
  EXPECT_EQ(durationText(minutes(2)), "2m0s");
  EXPECT_EQ(durationText(minutes(120)), "2h0m0s");
}

}  // namespace
}  // namespace velto
