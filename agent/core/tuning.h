#pragma once
// How long the measured stages run and the hooks a test may plant in them. The
// defaults are the values the agent always uses; only tests choose others, each for
// the App it builds (Settings::tuning), so no test changes what another one sees.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/processor_sensors.h"
#include "platform/storage_file.h"
#include "probes/probe_limits.h"

namespace velto {

/// How long each timed phase of the CPU stage runs.
struct CpuPhases {
  std::chrono::steady_clock::duration single = std::chrono::milliseconds(1200);
  std::chrono::steady_clock::duration all = std::chrono::milliseconds(2500);
  std::chrono::steady_clock::duration interval = std::chrono::seconds(1);  // each of the ten sustained ones
};

/// How many random transfers each random phase of the storage stage makes.
struct StorageCounts {
  int randomReads = 20'000;
  int randomWrites = 5'000;
};

/// Called after each sequential chunk of the storage test file is written, with the
/// open file and the chunk's offset.
using StorageChunkHook = std::function<void(platform::StorageFile& file, std::uint64_t offset)>;

struct StorageTuning {
  StorageCounts counts;
  StorageChunkHook chunkWritten;  // empty: nothing is called
};

/// Called after each pass's write and before its verification, with the buffer, its
/// size and the pass number (a test plants a fault with it).
using MemoryFaultHook = std::function<void(std::uint8_t* buf, std::size_t size, int pass)>;

struct MemoryTuning {
  MemoryFaultHook afterWrite;  // empty: nothing is called
};

struct GpuTuning {
  /// How long velto-gpu may run before it is killed.
  std::chrono::steady_clock::duration timeLimit = std::chrono::seconds(180);
};

struct NetworkTuning {
  /// Overall limit of each speed transfer.
  std::chrono::milliseconds transferLimit{60'000};
};

/// Time limits and pauses of the report upload and the repair channel.
struct RemoteTimings {
  /// Overall limit of the report upload request.
  std::chrono::milliseconds uploadLimit{30'000};
  /// Overall limit of each repair channel request.
  std::chrono::milliseconds repairRequestLimit{35'000};
  /// Pause before the next session lookup when no session is open; also the first
  /// pause after a failed job poll.
  std::chrono::milliseconds sessionPause{3'000};
  /// Longest pause after failed job polls: the pause doubles while they repeat.
  std::chrono::milliseconds maxErrorPause{60'000};
  /// Pause after a job poll that returned no job.
  std::chrono::milliseconds idlePause{2'000};
  /// Interval of the pulses sent while an action runs.
  std::chrono::milliseconds heartbeat{10'000};
  /// Pause between two attempts to deliver a result.
  std::chrono::milliseconds resultRetryPause{3'000};
  /// -confirm-repairs: how long a verified job waits for an answer at this PC before
  /// it is declined.
  std::chrono::milliseconds consentLimit{600'000};
  /// Limit of every repair action instead of its own (unset: each action's own; the
  /// reported "Timed out after" text names the action's own either way).
  std::optional<std::chrono::milliseconds> actionLimit;
};

/// Where the run and the stages read the processor's load, clock and ACPI thermal
/// zone: the system's counters (platform::ProcessorSensors) unless a test gives a
/// reader of its own, for readings it fixes.
struct ProcessorTuning {
  std::function<std::unique_ptr<platform::ProcessorReader>()> open;  // empty: the system's counters
  /// The spacing of the three background-load readings before a run (about a second
  /// in all).
  std::chrono::milliseconds loadSampleEvery{333};
};

/// A new reader as `tuning` says; its first read() counts the load from now.
inline std::unique_ptr<platform::ProcessorReader> openProcessorReader(const ProcessorTuning& tuning) {
  if (tuning.open) return tuning.open();
  return std::make_unique<platform::ProcessorSensors>();
}

/// Everything above, one member per stage, the remote side's timings and the time
/// limits of every PowerShell probe the stages, the run and the repair channel start.
struct Tuning {
  ProbeLimits probes;
  CpuPhases cpu;
  StorageTuning storage;
  MemoryTuning memory;
  GpuTuning gpu;
  NetworkTuning network;
  RemoteTimings remote;
  ProcessorTuning processor;
};

}  // namespace velto
