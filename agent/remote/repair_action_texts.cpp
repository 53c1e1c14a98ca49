#include "remote/repair_action_texts.h"

#include <map>

#include "remote/repair_actions.h"

namespace velto {
namespace {

const std::map<std::string, RepairActionText>& texts() {
  static const std::map<std::string, RepairActionText> kTexts = {
      {"sfc_scan", {"System file check", "Runs sfc /scannow, which checks the protected Windows system files and replaces damaged ones from the component store."}},
      {"dns_flush", {"Flush the DNS cache", "Clears the cache of resolved host names (ipconfig /flushdns) and asks the network adapters to register their names again."}},
      {"check_disk", {"Check the system drive", "Runs chkdsk /scan on the system drive: an online, read-only scan that reports file-system errors without fixing them."}},
      {"repair_wmi", {"Repair the WMI repository", "Checks the Windows Management Instrumentation repository (winmgmt) and salvages it when it is inconsistent."}},
      {"reset_proxy", {"Reset the WinHTTP proxy", "Removes the machine-wide WinHTTP proxy setting (netsh winhttp reset proxy), so system services connect directly."}},
      {"temp_cleanup", {"Remove old temporary files", "Deletes files and folders older than one day from your temporary folder and the Windows Temp folder, where permitted."}},
      {"startup_audit", {"List startup programs", "Lists the programs that start with Windows and the services set to start automatically. Changes nothing."}},
      {"reset_firewall", {"Reset Windows Firewall", "Restores Windows Firewall to its default rules (netsh advfirewall reset); rules added by you or your programs are removed."}},
      {"service_repair", {"Repair core services", "Sets the usual start types of Windows Update, BITS, Cryptographic Services, Windows Modules Installer, DNS Client and Print Spooler, and starts them."}},
      {"defender_quick_scan", {"Microsoft Defender quick scan", "Starts a quick malware scan with Microsoft Defender and shows its protection status."}},
      {"dism_restore_health", {"Repair the Windows image", "Runs DISM /Online /Cleanup-Image /RestoreHealth, which repairs the Windows component store, downloading files from Windows Update when needed."}},
      {"network_stack_reset", {"Reset the network stack", "Resets Winsock and the TCP/IP settings and flushes the DNS cache. Custom network settings are lost; Windows must restart to finish."}},
      {"repair_time_service", {"Repair the Windows Time service", "Sets the Windows Time service to start automatically, starts it and synchronises the clock."}},
      {"windows_store_reset", {"Reset the Microsoft Store cache", "Runs wsreset, which clears the Microsoft Store cache."}},
      {"power_plan_balanced", {"Switch to the Balanced power plan", "Makes the Balanced power plan the active one."}},
      {"print_spooler_reset", {"Reset the print spooler", "Stops the Print Spooler, deletes every queued print job and starts the spooler again."}},
      {"repair_audio_service", {"Repair the audio services", "Sets the Windows Audio services to start automatically and starts them."}},
      {"storage_health_audit", {"List drive health", "Lists the physical disks and volumes with their health and free space. Changes nothing."}},
      {"windows_update_reset", {"Reset Windows Update", "Stops the update services, renames the SoftwareDistribution and catroot2 folders so Windows rebuilds them, and starts the services again. Windows should restart afterwards."}},
      {"audio_endpoint_audit", {"List audio devices", "Lists the sound devices and the state of the audio services. Changes nothing."}},
      {"create_restore_point", {"Create a restore point", "Turns System Restore on for the system drive when it is off and creates a restore point named Velto PC Repair."}},
      {"graphics_driver_audit", {"List graphics drivers", "Lists the graphics adapters with their driver versions and the monitors. Changes nothing."}},
      {"repair_windows_search", {"Repair Windows Search", "Sets the Windows Search service to start automatically and restarts it."}},
      {"repair_bluetooth_service", {"Repair the Bluetooth service", "Sets the Bluetooth Support Service to start on demand and starts it."}},
  };
  return kTexts;
}

}  // namespace

RepairActionText repairActionText(const std::string& id) {
  const auto& all = texts();
  if (const auto it = all.find(id); it != all.end()) return it->second;
  return {id, "This action is not in the agent's catalogue; the agent refuses it even when allowed."};
}

RepairConsent repairConsentPrompt(const AgentJob& job, const std::string& expiresAt) {
  const RepairActionText text = repairActionText(job.actionId);
  RepairConsent prompt;
  prompt.jobId = job.id;
  prompt.actionId = job.actionId;
  prompt.label = text.label;
  prompt.description = text.description;
  prompt.restart = findRepairAction(job.actionId).restart;
  prompt.expiresAt = expiresAt;
  return prompt;
}

}  // namespace velto
