#pragma once
// The "cpu" stage (stage_cpu.cpp).

#include "base/context.h"
#include "base/error.h"
#include "core/stage_host.h"

namespace velto {

/// The stage: integer throughput with one worker, with one per logical processor,
/// and under a sustained all-core load; leaves its retention and peak temperature
/// in the run's facts.
Result<StageOutcome> stageCPU(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
