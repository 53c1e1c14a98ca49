#include "remote/remote_timing.h"

#include <mutex>

namespace velto {
namespace {

std::mutex timingsMu;
std::optional<RemoteTimings> timingsOverride;

}  // namespace

RemoteTimings remoteTimings() {
  std::lock_guard lock(timingsMu);
  return timingsOverride.value_or(RemoteTimings{});
}

void setRemoteTimingsForTesting(const std::optional<RemoteTimings>& timings) {
  std::lock_guard lock(timingsMu);
  timingsOverride = timings;
}

}  // namespace velto
