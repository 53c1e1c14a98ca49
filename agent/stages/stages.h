#pragma once
// The stage functions, one per stage key, each defined in its own stage_<key>.cpp.
// Each runs on the run's thread, reports through its host and returns its outcome;
// an error fails the stage, and a context that ends makes it return early.

#include "base/context.h"
#include "base/error.h"
#include "core/stage_host.h"

namespace velto {

Result<StageOutcome> stageInventory(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stageWindows(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stageCPU(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stageMemory(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stageStorage(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stageNetwork(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stagePower(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stageSecurity(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stageStability(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stageGPU(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stageDisplay(StageHost& host, const ContextPtr& ctx);
Result<StageOutcome> stageAudio(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
