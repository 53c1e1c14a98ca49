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
};

/// How many times a result is offered to the site before it is given up.
inline constexpr int kResultAttempts = 4;

/// The pause after a failed job poll that follows one of `pause`: twice as long, at
/// most `maxErrorPause`. A site whose jobs route keeps failing is asked less and less
/// often instead of in a tight loop.
std::chrono::milliseconds nextErrorPause(std::chrono::milliseconds pause, const RemoteTimings& timings);

/// The timings in force (the production values unless a test changed them).
RemoteTimings remoteTimings();

/// Test seam: replaces the timings; nullopt restores the production values.
void setRemoteTimingsForTesting(const std::optional<RemoteTimings>& timings);

}  // namespace velto
