#pragma once
// The "storage" stage (stage_storage.cpp).

#include "base/context.h"
#include "base/error.h"
#include "core/stage_host.h"

namespace velto {

/// The stage: a temporary test file timed sequentially and at random, then every disk's health.
Result<StageOutcome> stageStorage(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
