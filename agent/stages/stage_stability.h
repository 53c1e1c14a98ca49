#pragma once
// The "stability" stage (stage_stability.cpp).

#include "base/context.h"
#include "base/error.h"
#include "core/stage_host.h"

namespace velto {

/// The stage: the System log's critical and error events of the last seven days.
Result<StageOutcome> stageStability(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
