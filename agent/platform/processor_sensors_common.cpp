// The arithmetic both platforms' processor readings share.
#include <algorithm>
#include <cmath>

#include "platform/processor_sensors.h"

namespace velto::platform {

std::optional<double> busyPercent(const ProcessorTimes& before, const ProcessorTimes& after) {
  if (after.total <= before.total || after.busy < before.busy) return std::nullopt;
  const double total = static_cast<double>(after.total - before.total);
  const double busy = static_cast<double>(after.busy - before.busy);
  return std::clamp(100 * busy / total, 0.0, 100.0);
}

std::optional<double> loadSince(std::optional<ProcessorTimes>& last, const std::optional<ProcessorTimes>& now) {
  if (!now) return std::nullopt;
  const std::optional<double> load = last ? busyPercent(*last, *now) : std::nullopt;
  last = now;
  return load;
}

std::optional<double> zoneTenthsOfKelvinToC(double tenths) {
  if (!(tenths > 0) || !std::isfinite(tenths)) return std::nullopt;
  return std::round((tenths / 10 - 273.15) * 10) / 10;
}

}  // namespace velto::platform
