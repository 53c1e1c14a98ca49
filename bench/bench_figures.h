#pragma once
// Small helpers the ratio benchmarks share: time in seconds, the median of a series
// and the machine's load average, printed beside the figures.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace velto::bench {

inline double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

/// The median of the values; 0 for none.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

/// The 1, 5 and 15 minute load averages of /proc/loadavg ("" elsewhere).
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace velto::bench
