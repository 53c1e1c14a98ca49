#include "remote/remote_timing.h"

#include <mutex>

namespace velto {
namespace {

std::mutex timingsMu;
std::optional<RemoteTimings> timingsOverride;

}  // namespace

std::chrono::milliseconds nextErrorPause(std::chrono::milliseconds pause, const RemoteTimings& timings) {
  // Compared with half the cap, so the doubling itself cannot overflow.
  return pause >= timings.maxErrorPause / 2 ? timings.maxErrorPause : pause * 2;
}

RemoteTimings remoteTimings() {
  std::lock_guard lock(timingsMu);
  return timingsOverride.value_or(RemoteTimings{});
}

void setRemoteTimingsForTesting(const std::optional<RemoteTimings>& timings) {
  std::lock_guard lock(timingsMu);
  timingsOverride = timings;
}

}  // namespace velto
