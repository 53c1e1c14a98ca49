#pragma once
// The "windows" stage (stage_windows.cpp).

#include "base/context.h"
#include "base/error.h"
#include "core/stage_host.h"

namespace velto {

/// The stage: the Windows health record, judged and filed into the system map.
Result<StageOutcome> stageWindows(StageHost& host, const ContextPtr& ctx);

}  // namespace velto
