// The "windows" stage: upkeep of the operating system (stopped automatic services,
// driver errors, a pending restart, the update services, startup entries). It also
// files the whole Windows health record into the system map, so the report carries
// the full lists and not only the counts shown on the card.
#include "stages/stage_windows.h"

#include <algorithm>

#include "base/text_format.h"
#include "probes/windows_collectors.h"
#include "stages/os_checks.h"

namespace velto {
namespace {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> faultyStoppedServices(const WindowsHealth& h) {
  std::vector<std::string> out;
  for (const StoppedService& service : h.stoppedServices) {
    // A per-user template never runs itself; exit code 0 is a normal end. Delayed-start
    // services wait about two minutes after boot and may stop again when idle, and
    // trigger-start ones run only while their trigger holds (the update, licensing and
    // maps helpers do both): for them "never started" (1077) is no fault either, but
    // any other code is, a crash (1067) included.
    if (isUserServiceTemplate(service) || service.exitCode == 0) continue;
    if ((service.delayedAutoStart || service.triggerStart) && service.exitCode == kExitNeverStarted) continue;
    std::string entry = service.name + ": " + service.displayName;
    if (service.exitCode == kExitServiceSpecific) {
      const std::int64_t code = service.specificExitCode;
      entry += code >= 0 && code <= 0xFFFF
                   ? " (service-specific code " + std::to_string(code) + ")"
                   : formatText(" (service-specific code 0x%08llX)", static_cast<unsigned long long>(code) & 0xFFFFFFFFull);
    } else {
      entry += " (exit code " + std::to_string(service.exitCode) + ")";
    }
    out.push_back(std::move(entry));
  }
  return out;
}

StageOutcome judgeWindowsHealth(const WindowsHealthResult& r) {
  if (!r.ok) {
    return StageOutcome{
        StageStatus::Warn, 0, "Windows health could not be read: " + r.error, std::nullopt,
        std::vector<Finding>{{"warn", "Windows health check failed", r.error, "Run the agent as administrator."}}};
  }
  const WindowsHealth& h = r.health;
  const std::vector<std::string> stopped = faultyStoppedServices(h);
  const auto s = static_cast<std::int64_t>(stopped.size());
  const auto d = static_cast<std::int64_t>(h.driverProblems.size());
  const auto u = static_cast<std::int64_t>(h.startup.size());

  std::int64_t score = 100;
  std::vector<Finding> findings;
  if (s > 0) {
    score -= std::min<std::int64_t>(5 * s, 30);
    findings.push_back({"warn", "Automatic services are stopped",
                        (s == 1 ? std::string("1 automatic service is") : std::to_string(s) + " automatic services are") +
                            " not running: " + joined(stopped, "; "),
                        "Use Repair core Windows services, then restart and re-check."});
  }
  if (d > 0) {
    score -= std::min<std::int64_t>(10 * d, 40);
    findings.push_back({"warn", "Devices report a driver problem",
                        (d == 1 ? std::string("1 device has") : std::to_string(d) + " devices have") +
                            " a Device Manager error code: " + joined(h.driverProblems, "; "),
                        "Open Device Manager, update the driver from the PC or device maker, and restart."});
  }
  if (h.pendingReboot) {
    score -= 5;
    findings.push_back({"info", "Windows is waiting for a restart", "Servicing or update work is pending a reboot.",
                        "Restart before judging whether the fault is fixed."});
  }
  // One running service of the four is enough: an empty text (none could be read)
  // counts as not running.
  if (!os_checks_detail::containsNoCase(h.updateService, "running")) {
    score -= 10;
    findings.push_back({"warn", "Windows Update service is not running",
                        "wuauserv, BITS or the servicing stack is not in a running state: " + h.updateService,
                        "Use Repair core Windows services or Reset Windows Update components."});
  }
  if (u > 15) {
    score -= 5;
    findings.push_back({"info", "Many startup entries",
                        std::to_string(u) + " startup entries were found. Review them for apps you no longer need.",
                        "Use the startup audit output; remove only entries you recognise."});
  }
  score = std::clamp<std::int64_t>(score, 0, 100);

  std::vector<Metric> metrics = {
      {"Edition", h.edition, "", ""},
      {"Build", h.build, "", ""},
      {"Last boot", h.lastBoot, "", ""},
      {"Automatic services stopped", std::to_string(s), "", ""},
      {"Driver problems", std::to_string(d), "", ""},
      {"Startup entries", std::to_string(u), "", ""},
      {"Installed applications", std::to_string(h.installedCount), "", ""},
      {"Update services", h.updateService, "", ""},
      {"Pending reboot", h.pendingReboot ? "Yes" : "No", "", ""},
  };
  if (!h.recentUpdates.empty()) metrics.push_back({"Latest update", h.recentUpdates.front(), "", ""});

  const std::string summary = countText(s, "stopped automatic service", "stopped automatic services") + ", " +
                              countText(d, "driver problem", "driver problems") + ", " +
                              countText(u, "startup entry", "startup entries");
  return StageOutcome{StageStatus::Done, score, summary, std::move(metrics), std::move(findings)};
}

JsonValue windowsHealthObject(const WindowsHealth& h) {
  JsonValue o = jsonObject();
  o["servicesNotRunning"] = h.servicesNotRunning;
  o["startup"] = h.startup;
  o["driverProblems"] = h.driverProblems;
  o["installedSample"] = h.installedSample;
  o["recentUpdates"] = h.recentUpdates;
  o["installedCount"] = h.installedCount;
  o["updateService"] = h.updateService;
  o["edition"] = h.edition;
  o["build"] = h.build;
  o["lastBoot"] = h.lastBoot;
  o["pendingReboot"] = h.pendingReboot;
  JsonValue stopped = JsonValue::array();
  for (const StoppedService& service : h.stoppedServices) {
    JsonValue item = jsonObject();
    item["name"] = service.name;
    item["displayName"] = service.displayName;
    item["exitCode"] = service.exitCode;
    item["delayedAutoStart"] = service.delayedAutoStart;
    item["triggerStart"] = service.triggerStart;
    item["serviceType"] = service.serviceType;
    item["specificExitCode"] = service.specificExitCode;
    stopped.push_back(std::move(item));
  }
  o["stoppedServices"] = std::move(stopped);
  return o;
}

Result<StageOutcome> stageWindows(StageHost& host, const ContextPtr&) {
  host.progress(10, "Checking services, startup entries, drivers and update state");
  const WindowsHealthResult r = collectWindowsHealth(host.settings().tuning.probes);
  JsonValue filed = r.ok ? windowsHealthObject(r.health) : JsonValue();
  host.editSystemMap([&](std::optional<JsonValue>& system) {
    if (r.ok) {
      // The inventory stage normally set the map already; it is created if not.
      if (!system || !system->is_object()) system = jsonObject();
      (*system)["windowsHealth"] = std::move(filed);
    } else if (system && system->is_object()) {
      // A record from an earlier run must not pass for this machine's state now.
      system->erase("windowsHealth");
    }
  });
  return judgeWindowsHealth(r);
}

}  // namespace velto
