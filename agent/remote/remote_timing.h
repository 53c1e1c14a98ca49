#pragma once
// The pauses of the repair channel that follow from its timings (RemoteTimings, in
// core/tuning.h, held by the App's settings).

#include <chrono>

#include "core/tuning.h"

namespace velto {

/// How many times a result is offered to the site before it is given up.
inline constexpr int kResultAttempts = 4;

/// How long the result of a repair that ran may take to reach the site: every
/// attempt's request limit and the pauses between them. Its own deadline, so the end
/// of the repair channel does not cut the delivery short.
std::chrono::milliseconds resultDeliveryLimit(const RemoteTimings& timings);

/// The pause after a failed job poll that follows one of `pause`: twice as long, at
/// most `maxErrorPause`. A site whose jobs route keeps failing is asked less and less
/// often instead of in a tight loop.
std::chrono::milliseconds nextErrorPause(std::chrono::milliseconds pause, const RemoteTimings& timings);

}  // namespace velto
