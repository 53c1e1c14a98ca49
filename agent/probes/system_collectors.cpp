// The hardware collectors: each runs its one script (probes/scripts/) through the
// PowerShell bridge and turns a failed script into the fallback its declaration names.
#include "probes/system_collectors.h"

#include "base/utf8.h"
#include "probes/powershell.h"
#include "probes/scripts/audio.h"
#include "probes/scripts/disk_free.h"
#include "probes/scripts/disk_health.h"
#include "probes/scripts/display.h"
#include "probes/scripts/net_adapters.h"
#include "probes/scripts/power.h"
#include "probes/scripts/sensors.h"
#include "probes/scripts/system_inventory.h"

namespace velto {
namespace {

// The display script's reply: the monitors arrive as one text joined by " | ".
struct DisplayReply {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double refreshHz = 0;
  std::int64_t colorDepth = 0;
  std::string monitors;
};

void decodeFields(FieldReader& r, DisplayReply& d) {
  r.read("width", d.width);
  r.read("height", d.height);
  r.read("refreshHz", d.refreshHz);
  r.read("colorDepth", d.colorDepth);
  r.read("monitors", d.monitors);
}

struct FreeSpaceReply {
  double freeMb = 0;
};

void decodeFields(FieldReader& r, FreeSpaceReply& f) { r.read("freeMb", f.freeMb); }

}  // namespace

void decodeFields(FieldReader& r, NetAdapter& a) {
  r.read("name", a.name);
  r.read("desc", a.desc);
  r.read("state", a.state);
  r.read("speed", a.speed);
  r.read("mac", a.mac);
  r.read("type", a.type);
}

void decodeFields(FieldReader& r, DiskHealth& d) {
  r.read("name", d.name);
  r.read("media", d.media);
  r.read("bus", d.bus);
  r.read("health", d.health);
  r.read("wear", d.wear);
  r.read("tempC", d.tempC);
  r.read("readErrors", d.readErrors);
  r.read("writeErrors", d.writeErrors);
  r.read("powerOnHours", d.powerOnHours);
  r.read("sizeGb", d.sizeGb);
  r.read("countersNeedAdmin", d.countersNeedAdmin);
}

void decodeFields(FieldReader& r, SensorSnapshot& s) {
  r.read("load", s.load);
  r.read("mhz", s.mhz);
  r.read("tempC", s.tempC);
  r.read("tempNeedsAdmin", s.tempNeedsAdmin);
}

void decodeFields(FieldReader& r, PowerInfo& p) {
  r.read("batteryPresent", p.batteryPresent);
  r.read("chargePercent", p.chargePercent);
  r.read("status", p.status);
  r.read("designWh", p.designWh);
  r.read("fullWh", p.fullWh);
  r.read("healthPercent", p.healthPercent);
  r.read("acOnline", p.acOnline);
  r.read("tempC", p.tempC);
  r.read("tempNeedsAdmin", p.tempNeedsAdmin);
}

std::string systemInventoryScript() {
  std::string script(trimSpace(scripts::kSystemInventory));
  script += scripts::kSystemInventoryConvert;
  return script;
}

std::string diskFreeScript(const std::string& path) { return scripts::diskFree(path); }

JsonValue decodeSystemMap(const CommandOutput& run) {
  JsonValue system = jsonObject();
  if (const Error err = decodePsJSON(run, system)) return JsonValue{{"error", err.text()}};
  return system;
}

JsonValue collectSystemWindows(const ProbeLimits& limits) {
  const std::string script = systemInventoryScript();
  return decodeSystemMap(runProbe(limits, {scripts::kSystemInventoryName, script}));
}

std::vector<std::string> splitMonitorNames(std::string_view joined) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = joined.find('|', start);
    const std::string_view piece = trimSpace(joined.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (!piece.empty()) names.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return names;
}

DisplayInfo decodeDisplayInfo(const CommandOutput& run) {
  DisplayReply reply;
  if (decodePsJSON(run, reply)) return {0, 0, 0, 24, {}};
  return {reply.width, reply.height, reply.refreshHz, reply.colorDepth, splitMonitorNames(reply.monitors)};
}

DisplayInfo collectDisplayInfo(const ProbeLimits& limits) {
  return decodeDisplayInfo(runProbe(limits, scripts::kDisplayProbe));
}

std::vector<std::string> decodeAudioDevices(const CommandOutput& run) {
  std::vector<std::string> devices;
  // A partly decoded list is still worth showing; the reader's error is not.
  (void)decodePsJSONArray(run, devices);
  return devices;
}

std::vector<std::string> collectAudioInfo(const ProbeLimits& limits) {
  return decodeAudioDevices(runProbe(limits, scripts::kAudioProbe));
}

std::vector<NetAdapter> decodeNetAdapters(const CommandOutput& run) {
  std::vector<NetAdapter> adapters;
  (void)decodePsJSONArray(run, adapters);
  return adapters;
}

std::vector<NetAdapter> collectNetAdapters(const ProbeLimits& limits) {
  return decodeNetAdapters(runProbe(limits, scripts::kNetAdaptersProbe));
}

Result<std::vector<DiskHealth>> decodeDiskHealth(const CommandOutput& run) {
  std::vector<DiskHealth> disks;
  if (Error e = decodePsJSONArray(run, disks)) return e;
  return disks;
}

Result<std::vector<DiskHealth>> collectDiskHealth(const ProbeLimits& limits) {
  return decodeDiskHealth(runProbe(limits, scripts::kDiskHealthProbe));
}

double decodeDiskFree(const CommandOutput& run) {
  FreeSpaceReply reply;
  (void)decodePsJSON(run, reply);
  return reply.freeMb;
}

double diskFreeMB(const ProbeLimits& limits, const std::string& path) {
  const std::string script = diskFreeScript(path);
  return decodeDiskFree(runProbe(limits, {scripts::kDiskFreeName, script}));
}

Result<SensorSnapshot> decodeSensorSnapshot(const CommandOutput& run) {
  SensorSnapshot snapshot;
  if (Error e = decodePsJSON(run, snapshot)) return e;
  return snapshot;
}

Result<SensorSnapshot> readSensorSnapshot(const ProbeLimits& limits) {
  return decodeSensorSnapshot(runProbe(limits, scripts::kSensorSnapshotProbe));
}

PowerInfo decodePowerInfo(const CommandOutput& run) {
  PowerInfo info;
  // The status arrives as the numeric BatteryStatus code, which the text field does
  // not take; every other member that decoded is used.
  (void)decodePsJSON(run, info);
  return info;
}

PowerInfo collectPowerInfo(const ProbeLimits& limits) {
  PowerInfo info = decodePowerInfo(runProbe(limits, scripts::kPowerProbe));
  if (info.tempC == 0) {
    // No zone value (or no usable reply at all): take the sensor snapshot's reading
    // instead, and no temperature when that fails too.
    const auto snapshot = readSensorSnapshot(limits);
    info.tempC = snapshot.error() ? 0 : snapshot.value().tempC;
  }
  return info;
}

}  // namespace velto
