#pragma once
// Time limits and pauses of the report upload and the repair channel, in one place so
// that tests can shorten them.

#include <chrono>
#include <optional>

namespace velto {

struct RemoteTimings {
  /// Overall limit of the report upload request.
  std::chrono::milliseconds uploadLimit{30'000};
  /// Overall limit of each repair channel request.
  std::chrono::milliseconds repairRequestLimit{35'000};
  /// Pause before the next session lookup when no session is open.
  std::chrono::milliseconds sessionPause{3'000};
  /// Pause after a job poll that returned no job.
  std::chrono::milliseconds idlePause{2'000};
  /// Interval of the pulses sent while an action runs.
  std::chrono::milliseconds heartbeat{10'000};
  /// Pause between two attempts to deliver a result.
  std::chrono::milliseconds resultRetryPause{3'000};
};

/// How many times a result is offered to the site before it is given up.
inline constexpr int kResultAttempts = 4;

/// The timings in force (the production values unless a test changed them).
RemoteTimings remoteTimings();

/// Test seam: replaces the timings; nullopt restores the production values.
void setRemoteTimingsForTesting(const std::optional<RemoteTimings>& timings);

}  // namespace velto
