#pragma once
// The measuring half of velto-gpu: one implementation per target. Windows runs the
// Direct3D 11 workloads; a host without Direct3D reports that no device could be made.

#include "gpubench/run_record.h"

namespace velto::gpubench {

/// Finds adapter 0, creates the device and runs the raster and compute workloads.
/// Every failure is recorded in the returned record; nothing is thrown for it.
RunRecord runBenchmark();

}  // namespace velto::gpubench
