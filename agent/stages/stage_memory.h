#pragma once
// The "memory" stage (stage_memory.cpp).

#include "base/context.h"
#include "base/error.h"
#include "core/stage_host.h"

namespace velto {

/// The stage: a buffer written and verified three times, then a random-access walk.
Result<StageOutcome> stageMemory(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
