#pragma once
// Facts one stage of a run leaves for a later one.

namespace velto {

/// Written and read only by stages, which run one after another on the run's
/// thread, so it needs no lock of its own. Kept from run to run: a later run's stage
/// overwrites what it measures.
struct RunFacts {
  /// Throughput of the CPU stage's last sustained-load interval over its first
  /// (1 = no loss); read by the power stage. 0 before the CPU stage has run.
  double cpuRetention = 0;
  /// Hottest processor reading under the CPU stage's load, in °C (0 = unknown).
  double cpuPeakTempC = 0;
};

}  // namespace velto
