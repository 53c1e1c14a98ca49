#pragma once
// Small helpers the ratio benchmarks share: time in seconds, the median of a series,
// the machine's load average, printed beside the figures, and a settled folder
// between two storage runs.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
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

/// Commits the folder's pending changes (fsync of the folder), so a test file deleted
/// there has its blocks freed, and discarded on a file system mounted with discard,
/// before the next run starts: otherwise the next run's first flush waits for that
/// commit and the first run's file weighs on the second one's figures.
inline void settleFolder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace velto::bench
