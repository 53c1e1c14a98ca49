// Hosts without Direct3D 11: no device can be created, so the run reports exactly
// what a Windows machine without a working device (hardware or WARP) would report.
#include "gpubench/benchmark.h"

namespace velto::gpubench {

RunRecord runBenchmark() {
  RunRecord run;
  run.software = true;  // the software fall-back counts as tried, and failed too
  return run;
}

}  // namespace velto::gpubench
