#pragma once
// The stage table the agent runs with.

#include "core/stage_host.h"

namespace velto {

/// Every stage key bound to its stage function, and the vector path the memory and
/// storage kernels run at on this machine.
StageTable defaultStageTable();

}  // namespace velto
