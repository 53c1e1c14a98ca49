#pragma once
// Free and installed memory, for the "memory" stage's buffer size and metrics, read by
// one probe (scripts/memory.h).

#include <string>

#include "base/error.h"
#include "base/json_decode.h"
#include "probes/command_output.h"
#include "probes/probe_limits.h"

namespace velto {

/// Free and installed physical memory in megabytes; 0 when not known.
struct MemoryFacts {
  double availableMb = 0;  // Win32_OperatingSystem.FreePhysicalMemory
  double installedMb = 0;  // Win32_ComputerSystem.TotalPhysicalMemory (the reply's "ramGb")
};

/// The facts from the probe's output. Each member is taken on its own: a member that
/// is missing, null or of the wrong kind, or a reply that is no JSON, leaves it 0.
MemoryFacts decodeMemoryFacts(const CommandOutput& run);

/// Runs the memory probe and decodes it.
MemoryFacts collectMemoryFacts(const ProbeLimits& limits);

}  // namespace velto
