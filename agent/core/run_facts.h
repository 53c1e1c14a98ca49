#pragma once
// Facts one stage of a run leaves for a later one.

namespace velto {

/// Made fresh for each run and handed to each of its stages, which run one after
/// another on the run's thread, so it needs no lock of its own. Nothing carries
/// over: a fact that this run's stage did not measure reads as unknown.
struct RunFacts {
  /// Throughput of the CPU stage's last sustained-load interval over its first
  /// (1 = no loss); read by the power stage. 0 = unknown (the CPU stage has not run
  /// or failed).
  double cpuRetention = 0;
  /// Hottest processor reading under the CPU stage's load, in °C (0 = unknown).
  double cpuPeakTempC = 0;
};

}  // namespace velto
