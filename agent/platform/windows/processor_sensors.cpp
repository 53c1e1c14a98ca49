// The processor's readings on Windows: GetSystemTimes for the load, and one PDH query
// with the language-neutral counter paths for the effective clock and the ACPI
// thermal zones. A counter this machine lacks is left out of the query, and its
// figure stays unknown.
#include "platform/processor_sensors.h"

#include <algorithm>
#include <vector>

#include "platform/windows/win.h"

#include <pdh.h>
#include <pdhmsg.h>
#include <powrprof.h>

namespace velto::platform {
namespace {

// One entry per processor of CallNtPowerInformation(ProcessorInformation); the
// structure is documented there but declared in no header.
struct ProcessorPowerInformation {
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
};

std::uint64_t ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Kernel time includes the idle time: busy is kernel + user - idle.
std::optional<ProcessorTimes> readTimes() {
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  ProcessorTimes t;
  t.total = ticks(kernel) + ticks(user);
  t.busy = t.total - std::min(t.total, ticks(idle));
  return t;
}

// The nominal clock: the highest MaxMhz of the processors, 0 when unknown.
double readNominalMhz() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0) return 0;
  std::vector<ProcessorPowerInformation> info(count);
  const auto bytes = static_cast<ULONG>(info.size() * sizeof(ProcessorPowerInformation));
  if (CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(), bytes) != 0) return 0;
  ULONG best = 0;
  for (const ProcessorPowerInformation& p : info) best = std::max(best, p.MaxMhz);
  return best;
}

}  // namespace

struct ProcessorSensors::State {
  std::optional<ProcessorTimes> last;
  PDH_HQUERY query = nullptr;
  PDH_HCOUNTER performance = nullptr;  // \Processor Information(_Total)\% Processor Performance
  PDH_HCOUNTER zones = nullptr;        // \Thermal Zone Information(*)\High Precision Temperature
  double nominalMhz = 0;

  void openCounters() {
    if (PdhOpenQueryW(nullptr, 0, &query) != ERROR_SUCCESS) {
      query = nullptr;
      return;
    }
    if (PdhAddEnglishCounterW(query, L"\\Processor Information(_Total)\\% Processor Performance", 0, &performance) !=
        ERROR_SUCCESS)
      performance = nullptr;
    if (PdhAddEnglishCounterW(query, L"\\Thermal Zone Information(*)\\High Precision Temperature", 0, &zones) !=
        ERROR_SUCCESS)
      zones = nullptr;
    if (!performance && !zones) {
      PdhCloseQuery(query);
      query = nullptr;
      return;
    }
    if (performance) nominalMhz = readNominalMhz();
    // The first collection: a rate counter needs two to compute a value.
    PdhCollectQueryData(query);
  }

  std::optional<double> clockMhz() const {
    if (!performance || nominalMhz <= 0) return std::nullopt;
    PDH_FMT_COUNTERVALUE value{};
    if (PdhGetFormattedCounterValue(performance, PDH_FMT_DOUBLE | PDH_FMT_NOCAP100, nullptr, &value) !=
            ERROR_SUCCESS ||
        (value.CStatus != PDH_CSTATUS_VALID_DATA && value.CStatus != PDH_CSTATUS_NEW_DATA) ||
        !(value.doubleValue > 0))
      return std::nullopt;
    return nominalMhz * value.doubleValue / 100;
  }

  // The first zone PDH lists that reports a reading.
  std::optional<double> zoneTempC() const {
    if (!zones) return std::nullopt;
    DWORD bytes = 0, count = 0;
    if (PdhGetFormattedCounterArrayW(zones, PDH_FMT_DOUBLE, &bytes, &count, nullptr) != static_cast<PDH_STATUS>(PDH_MORE_DATA) ||
        bytes == 0)
      return std::nullopt;
    std::vector<unsigned char> buffer(bytes);
    auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
    if (PdhGetFormattedCounterArrayW(zones, PDH_FMT_DOUBLE, &bytes, &count, items) != ERROR_SUCCESS)
      return std::nullopt;
    for (DWORD i = 0; i < count; ++i) {
      const PDH_FMT_COUNTERVALUE& v = items[i].FmtValue;
      if (v.CStatus != PDH_CSTATUS_VALID_DATA && v.CStatus != PDH_CSTATUS_NEW_DATA) continue;
      if (const std::optional<double> c = zoneTenthsOfKelvinToC(v.doubleValue)) return c;
    }
    return std::nullopt;
  }

  ~State() {
    if (query) PdhCloseQuery(query);
  }
};

ProcessorSensors::ProcessorSensors() : state_(std::make_unique<State>()) {
  state_->openCounters();
  state_->last = readTimes();
}

ProcessorSensors::~ProcessorSensors() = default;

ProcessorReading ProcessorSensors::read() {
  ProcessorReading r;
  r.loadPercent = loadSince(state_->last, readTimes());
  if (state_->query && PdhCollectQueryData(state_->query) == ERROR_SUCCESS) {
    r.clockMhz = state_->clockMhz();
    r.zoneTempC = state_->zoneTempC();
  }
  return r;
}

}  // namespace velto::platform
