#pragma once
// How long a PowerShell probe may run before it is killed, and the run it belongs
// to. Kept apart from powershell.h so that the settings can hold the limits without
// the JSON readers.

#include <chrono>

#include "base/context.h"

namespace velto {

/// The time limits of the PowerShell probes. The defaults are the agent's own; a
/// test gives shorter ones to see a deadline pass, or longer ones for a slow start.
struct ProbeLimits {
  /// Each script run by ps, psJSON and psJSONArray (the collectors' probes).
  std::chrono::steady_clock::duration script = std::chrono::seconds(45);
  /// The context the probes run in: when it ends (a run stopped, the agent shutting
  /// down) a probe still running is killed at once instead of at its limit.
  ContextPtr within = Context::background();
};

}  // namespace velto
