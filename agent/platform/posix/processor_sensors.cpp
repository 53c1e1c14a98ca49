// The host build's processor readings: /proc/stat for the load, cpufreq's
// scaling_cur_freq (else "cpu MHz" of /proc/cpuinfo, which recent kernels compute
// from the processors' own cycle counters) for the clock, and the first "acpitz" zone
// of /sys/class/thermal, the kernel's name for an ACPI thermal zone.
#include "platform/processor_sensors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velto::platform {
namespace {

// The first line of /proc/stat: "cpu  user nice system idle iowait irq softirq steal
// guest guest_nice" in clock ticks; guest time is already counted in user and nice.
std::optional<ProcessorTimes> readStat() {
  std::ifstream in("/proc/stat");
  std::string label;
  if (!(in >> label) || label != "cpu") return std::nullopt;
  std::uint64_t v[8] = {};
  for (std::uint64_t& x : v) {
    if (!(in >> x)) return std::nullopt;
  }
  ProcessorTimes t;
  for (const std::uint64_t x : v) t.total += x;
  t.busy = t.total - v[3] - v[4];  // all but idle and iowait
  return t;
}

std::optional<double> averageOf(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double sum = 0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

std::optional<double> readClockMhz() {
  namespace fs = std::filesystem;
  std::vector<double> mhz;
  std::error_code ec;
  for (const fs::directory_entry& cpu : fs::directory_iterator("/sys/devices/system/cpu", ec)) {
    const std::string name = cpu.path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 || name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    std::ifstream in(cpu.path() / "cpufreq" / "scaling_cur_freq");
    double khz = 0;
    if (in >> khz && khz > 0) mhz.push_back(khz / 1000);
  }
  if (!mhz.empty()) return averageOf(mhz);
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.compare(0, 7, "cpu MHz") != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const double v = std::strtod(line.c_str() + colon + 1, nullptr);
    if (v > 0) mhz.push_back(v);
  }
  return averageOf(mhz);
}

std::optional<double> readAcpiZoneC() {
  namespace fs = std::filesystem;
  std::vector<std::pair<long, fs::path>> zones;
  std::error_code ec;
  for (const fs::directory_entry& zone : fs::directory_iterator("/sys/class/thermal", ec)) {
    const std::string name = zone.path().filename().string();
    static constexpr std::string_view kPrefix = "thermal_zone";
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    char* end = nullptr;
    const long n = std::strtol(name.c_str() + kPrefix.size(), &end, 10);
    if (end == name.c_str() + kPrefix.size() || *end) continue;
    zones.emplace_back(n, zone.path());
  }
  std::sort(zones.begin(), zones.end());
  for (const auto& [n, path] : zones) {
    std::ifstream typeFile(path / "type");
    std::string type;
    if (!std::getline(typeFile, type) || type != "acpitz") continue;
    std::ifstream tempFile(path / "temp");
    long milli = 0;
    if (!(tempFile >> milli) || milli <= 0) continue;  // no sensor behind the zone
    return std::round(static_cast<double>(milli) / 100) / 10;
  }
  return std::nullopt;
}

}  // namespace

struct ProcessorSensors::State {
  std::optional<ProcessorTimes> last;
};

ProcessorSensors::ProcessorSensors() : state_(std::make_unique<State>()) { state_->last = readStat(); }

ProcessorSensors::~ProcessorSensors() = default;

ProcessorReading ProcessorSensors::read() {
  ProcessorReading r;
  r.loadPercent = loadSince(state_->last, readStat());
  r.clockMhz = readClockMhz();
  r.zoneTempC = readAcpiZoneC();
  return r;
}

}  // namespace velto::platform
