#include "remote/remote_timing.h"

namespace velto {

std::chrono::milliseconds nextErrorPause(std::chrono::milliseconds pause, const RemoteTimings& timings) {
  // Compared with half the cap, so the doubling itself cannot overflow.
  return pause >= timings.maxErrorPause / 2 ? timings.maxErrorPause : pause * 2;
}

std::chrono::milliseconds resultDeliveryLimit(const RemoteTimings& timings) {
  return kResultAttempts * timings.repairRequestLimit + (kResultAttempts - 1) * timings.resultRetryPause;
}

}  // namespace velto
