// The processor readings the agent takes itself: the arithmetic both platforms share,
// and on Linux the figures of this machine against the test's own reading of the
// same files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/processor_sensors.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(ProcessorFigures, BusyShareBetweenTwoCounts) {
  const struct {
    platform::ProcessorTimes before, after;
    std::optional<double> want;
  } cases[] = {
      {{0, 0}, {25, 100}, 25.0},
      {{10, 100}, {10, 200}, 0.0},     // idle all the while
      {{10, 100}, {110, 200}, 100.0},  // busy all the while
      {{5, 100}, {5, 100}, std::nullopt},  // no time passed
      {{50, 200}, {10, 100}, std::nullopt},  // counters went back
      {{0, 0}, {300, 200}, 100.0},  // never above 100
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::busyPercent(c.before, c.after), c.want)
        << c.before.busy << "/" << c.before.total << " -> " << c.after.busy << "/" << c.after.total;
  }
}

TEST(ProcessorFigures, ThermalZoneTenthsOfKelvin) {
  // 3000 and 3532 are the worked examples PowerShell's [math]::Round gives 26.9 and
  // 80.1 for (tenths of a kelvin − 273.15, one decimal).
  const struct {
    double tenths;
    std::optional<double> want;
  } cases[] = {
      {3000, 26.9}, {3532, 80.1}, {2800, 6.9}, {3731.5, 100.0}, {0, std::nullopt}, {-1, std::nullopt},
      {NAN, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::zoneTenthsOfKelvinToC(c.tenths), c.want) << c.tenths;
}

TEST(ProcessorSensors, ALoadedProcessorReadsBusyAndEveryFigureIsInRange) {
  platform::ProcessorSensors sensors;
  std::atomic<bool> stop{false};
  std::thread spin([&] {
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  std::this_thread::sleep_for(200ms);
  const platform::ProcessorReading r = sensors.read();
  stop = true;
  spin.join();
  ASSERT_TRUE(r.loadPercent.has_value()) << "the system's processor times";
  EXPECT_GT(*r.loadPercent, 0) << "a thread spun all the while";
  EXPECT_LE(*r.loadPercent, 100);
  if (r.clockMhz) {
    EXPECT_GT(*r.clockMhz, 100);
    EXPECT_LT(*r.clockMhz, 10'000);
  }
  if (r.zoneTempC) {
    EXPECT_GT(*r.zoneTempC, 0);
    EXPECT_LT(*r.zoneTempC, 130);
  }
}

#ifndef _WIN32
// The mean of /proc/cpuinfo's "cpu MHz" lines, as the test reads them.
std::optional<double> cpuinfoMhz() {
  std::ifstream in("/proc/cpuinfo");
  double sum = 0;
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cpu MHz", 0) != 0) continue;
    sum += std::stod(line.substr(line.find(':') + 1));
    ++n;
  }
  if (n == 0) return std::nullopt;
  return sum / n;
}

TEST(ProcessorSensors, OnLinuxTheClockAndZoneAreThisMachines) {
  const platform::ProcessorReading r = platform::ProcessorSensors().read();
  // The clock: cpufreq's when the kernel has it, else /proc/cpuinfo's; either way
  // within the range of this machine's own figures.
  if (!std::filesystem::exists("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq")) {
    const std::optional<double> mhz = cpuinfoMhz();
    ASSERT_EQ(r.clockMhz.has_value(), mhz.has_value());
    if (mhz) {
      EXPECT_NEAR(*r.clockMhz, *mhz, 0.25 * *mhz);
    }
  }
  // The zone: only an ACPI one counts; none here means unknown.
  bool acpi = false;
  std::error_code ec;
  for (const auto& zone : std::filesystem::directory_iterator("/sys/class/thermal", ec)) {
    std::ifstream type(zone.path() / "type");
    std::string name;
    if (std::getline(type, name) && name == "acpitz") acpi = true;
  }
  if (!acpi) {
    EXPECT_FALSE(r.zoneTempC.has_value());
  }
}
#endif

}  // namespace
}  // namespace velto
