// velto-gpu: measures the first graphics adapter and prints one JSON line with the
// adapter facts, the raster and compute results and a score. It takes no arguments,
// reads nothing and writes no files; the exit code is 0 on every path, because the
// line itself says what failed.
#include <cstdio>
#include <exception>
#include <string>

#include "gpubench/benchmark.h"
#include "gpubench/result_line.h"

int main() {
  try {
    std::string line = velto::gpubench::resultLine(velto::gpubench::runBenchmark());
    line += '\n';
    // One write, then a flush, so a reader never sees half a line.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  } catch (const std::exception& e) {
    // Only memory exhaustion can get here; the reader then sees no line at all.
    std::fprintf(stderr, "velto-gpu: %s\n", e.what());
  }
  return 0;
}
