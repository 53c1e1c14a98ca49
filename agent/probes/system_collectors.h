#pragma once
// Collectors of the machine's hardware facts. Each runs one PowerShell script within
// the given limits and never fails loudly: a failed script becomes the fallback value
// documented on each function, and the stages decide what a missing fact means.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_decode.h"
#include "base/json_value.h"
#include "probes/command_output.h"
#include "probes/probe_limits.h"

namespace velto {

/// The current display mode of the first video controller and the monitors' names.
struct DisplayInfo {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double refreshHz = 0;
  std::int64_t colorDepth = 0;
  std::vector<std::string> monitors;
};

/// One network adapter, all members as Windows formats them.
struct NetAdapter {
  std::string name;
  std::string desc;
  std::string state;  // "Up", "Disconnected", ...
  std::string speed;  // "1 Gbps"
  std::string mac;
  std::string type;
};
void decodeFields(FieldReader& r, NetAdapter& a);

/// Health and reliability counters of one physical disk; counters are 0 when not reported.
struct DiskHealth {
  std::string name;
  std::string media;   // SSD, HDD, Unspecified
  std::string bus;     // NVMe, SATA, USB, ...
  std::string health;  // Healthy, Warning, Unhealthy
  double wear = 0;     // percent of life used
  double tempC = 0;
  double readErrors = 0;
  double writeErrors = 0;
  double powerOnHours = 0;
  double sizeGb = 0;
  bool countersNeedAdmin = false;  // the reliability counters were refused: wear, temperature, errors unknown
};
void decodeFields(FieldReader& r, DiskHealth& d);

/// Processor load (percent, 1 decimal), clock (MHz) and first thermal zone (°C, 0 when none).
struct SensorSnapshot {
  double load = 0;
  double mhz = 0;
  double tempC = 0;
  bool tempNeedsAdmin = false;  // the thermal zone was refused for lack of rights
};
void decodeFields(FieldReader& r, SensorSnapshot& s);

/// Battery and AC state; designWh, fullWh and healthPercent stay 0 (no source).
struct PowerInfo {
  bool batteryPresent = false;
  double chargePercent = 0;
  std::string status;
  double designWh = 0;
  double fullWh = 0;
  double healthPercent = 0;
  bool acOnline = false;
  double tempC = 0;
  bool tempNeedsAdmin = false;  // the thermal zone was refused for lack of rights
};
void decodeFields(FieldReader& r, PowerInfo& p);

// Each fact has a public decoder, which turns what its probe printed (the output and
// the run's error, as runProbe returns them) into the collector's result, and a
// collector, which runs the probe and decodes it. Tests and fuzzing call the decoders
// with captured output; the stages call the collectors.

/// The system map of the report; on failure an object with only "error" (the bridge's text).
JsonValue decodeSystemMap(const CommandOutput& run);
JsonValue collectSystemWindows(const ProbeLimits& limits);

/// On failure: 0 x 0, 0 Hz, 24-bit, no monitors.
DisplayInfo decodeDisplayInfo(const CommandOutput& run);
DisplayInfo collectDisplayInfo(const ProbeLimits& limits);

/// Sound devices ("Name [Status]") then audio endpoints; what decoded, else empty.
std::vector<std::string> decodeAudioDevices(const CommandOutput& run);
std::vector<std::string> collectAudioInfo(const ProbeLimits& limits);

/// What decoded, else empty.
std::vector<NetAdapter> decodeNetAdapters(const CommandOutput& run);
std::vector<NetAdapter> collectNetAdapters(const ProbeLimits& limits);

/// The disks, or the reader's error; no disk at all is "empty PowerShell output".
Result<std::vector<DiskHealth>> decodeDiskHealth(const CommandOutput& run);
Result<std::vector<DiskHealth>> collectDiskHealth(const ProbeLimits& limits);

/// Megabytes free on the drive holding `path`; 0 on failure.
double decodeDiskFree(const CommandOutput& run);
double diskFreeMB(const ProbeLimits& limits, const std::string& path);

/// The snapshot, or the reader's error (callers treat an error as load 0, temperature 0).
Result<SensorSnapshot> decodeSensorSnapshot(const CommandOutput& run);
Result<SensorSnapshot> readSensorSnapshot(const ProbeLimits& limits);

/// What could be decoded of the power probe's reply; no battery reads as
/// batteryPresent false.
PowerInfo decodePowerInfo(const CommandOutput& run);
/// The power probe's reply; a temperature of exactly 0 is replaced by the sensor
/// snapshot's (0 when that fails).
PowerInfo collectPowerInfo(const ProbeLimits& limits);

/// The inventory script as run: trimmed, with the compact JSON conversion appended.
std::string systemInventoryScript();
/// The free-space script for `path`.
std::string diskFreeScript(const std::string& path);
/// Monitor names from the display script's " | "-joined text: split at every "|",
/// white space around each piece removed, empty pieces dropped, order kept.
std::vector<std::string> splitMonitorNames(std::string_view joined);

}  // namespace velto
