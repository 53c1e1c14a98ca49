// The repair action catalogue: every action a signed job can start, with its rights,
// time limit and restart flag. The scripts are in probes/scripts/repair_actions.h.
// Jobs carry no script and no parameters that reach a script.
#include <array>
#include <string_view>

#include "base/script_text.h"
#include "probes/scripts/repair_actions.h"
#include "remote/repair_actions.h"

namespace velto {
namespace {

using namespace scripts;
using std::chrono::minutes;

struct Entry {
  std::string_view id;
  bool admin;
  minutes limit;
  bool restart;
  std::string_view script;
};

constexpr std::array<Entry, 24> kCatalogue = {{
    {"sfc_scan", true, minutes(50), false, kSfcScan},
    {"dns_flush", false, minutes(2), false, kDnsFlush},
    {"check_disk", true, minutes(50), false, kCheckDisk},
    {"repair_wmi", true, minutes(12), false, kRepairWmi},
    {"reset_proxy", true, minutes(2), false, kResetProxy},
    {"temp_cleanup", false, minutes(5), false, kTempCleanup},
    {"startup_audit", false, minutes(2), false, kStartupAudit},
    {"reset_firewall", true, minutes(4), false, kResetFirewall},
    {"service_repair", true, minutes(5), false, kServiceRepair},
    {"defender_quick_scan", true, minutes(35), false, kDefenderQuickScan},
    {"dism_restore_health", true, minutes(65), false, kDismRestoreHealth},
    {"network_stack_reset", true, minutes(5), true, kNetworkStackReset},
    {"repair_time_service", true, minutes(3), false, kRepairTimeService},
    {"windows_store_reset", true, minutes(6), false, kWindowsStoreReset},
    {"power_plan_balanced", false, minutes(2), false, kPowerPlanBalanced},
    {"print_spooler_reset", true, minutes(3), false, kPrintSpoolerReset},
    {"repair_audio_service", true, minutes(3), false, kRepairAudioService},
    {"storage_health_audit", false, minutes(3), false, kStorageHealthAudit},
    {"windows_update_reset", true, minutes(10), true, kWindowsUpdateReset},
    {"audio_endpoint_audit", false, minutes(2), false, kAudioEndpointAudit},
    {"create_restore_point", true, minutes(5), false, kCreateRestorePoint},
    {"graphics_driver_audit", false, minutes(2), false, kGraphicsDriverAudit},
    {"repair_windows_search", true, minutes(5), false, kRepairWindowsSearch},
    {"repair_bluetooth_service", true, minutes(3), false, kRepairBluetoothService},
}};

}  // namespace

RepairAction findRepairAction(const std::string& id) {
  for (const Entry& e : kCatalogue) {
    if (e.id == id) return {std::string(e.script), e.limit, e.restart, e.admin, true};
  }
  return {};
}

const std::vector<std::string>& repairActionIds() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const Entry& e : kCatalogue) out.emplace_back(e.id);
    return out;
  }();
  return ids;
}

}  // namespace velto
