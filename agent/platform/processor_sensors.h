#pragma once
// The processor as the operating system counts it, read in the agent itself: the
// busy share of all logical processors, the effective clock and the first ACPI
// thermal zone. No program is started, so a reading costs a few system calls and can
// be taken on a fixed timeline while every processor is loaded.
//
// Windows: GetSystemTimes (idle, kernel and user time of all processors) for the
// load; PDH counters added with PdhAddEnglishCounterW, whose names are the same in
// every language: "\Processor Information(_Total)\% Processor Performance" (the work
// done as a percent of the nominal clock, above 100 under turbo) times the nominal
// clock (CallNtPowerInformation ProcessorInformation, MaxMhz), and
// "\Thermal Zone Information(*)\High Precision Temperature" (tenths of a kelvin,
// readable without administrator rights). The host build reads /proc/stat, cpufreq's
// scaling_cur_freq (else "cpu MHz" of /proc/cpuinfo) and the "acpitz" zones of
// /sys/class/thermal. A figure the machine does not give is unknown, never 0: Wine's
// pdh.dll, for one, has neither counter set.

#include <cstdint>
#include <memory>
#include <optional>

namespace velto::platform {

/// One reading. The thermal zone is the ACPI zone the firmware describes, which may
/// sit anywhere on the board: it is not the processor package's own sensor.
struct ProcessorReading {
  std::optional<double> loadPercent;  // busy share of all logical processors since the previous reading, 0..100
  std::optional<double> clockMhz;     // effective clock in MHz, over the same time where the system counts it so
  std::optional<double> zoneTempC;    // first ACPI thermal zone, °C, one decimal
};

/// Something that reads the processor. The load of each read() covers the time since
/// the previous one (the first: since it was made), so readings taken on a fixed
/// timeline give the load of each interval. One thread at a time.
class ProcessorReader {
 public:
  virtual ~ProcessorReader() = default;
  virtual ProcessorReading read() = 0;
};

/// The system's own counters, read in-process.
class ProcessorSensors final : public ProcessorReader {
 public:
  /// Opens what the readings need and takes the first counts. Never fails: what
  /// cannot be opened reads as unknown.
  ProcessorSensors();
  ~ProcessorSensors() override;
  ProcessorSensors(const ProcessorSensors&) = delete;
  ProcessorSensors& operator=(const ProcessorSensors&) = delete;

  ProcessorReading read() override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

/// Processor time of all logical processors, busy and in all, in one unit.
struct ProcessorTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

/// 100 × the busy time ÷ the time in all between two counts, within 0..100; unknown
/// when the total did not advance or went back (a counter that wrapped or was reset).
std::optional<double> busyPercent(const ProcessorTimes& before, const ProcessorTimes& after);

/// The load since `last` from the counts `now`, after which `now` is the new `last`;
/// unknown when either count is missing (a failed read keeps the older count).
std::optional<double> loadSince(std::optional<ProcessorTimes>& last, const std::optional<ProcessorTimes>& now);

/// An ACPI zone's reading in tenths of a kelvin as °C, rounded half away from zero to
/// one decimal (3000 is 26.9); unknown for 0 or less, which a zone without a sensor
/// behind it reports.
std::optional<double> zoneTenthsOfKelvinToC(double tenths);

}  // namespace velto::platform
