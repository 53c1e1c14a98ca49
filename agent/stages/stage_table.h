#pragma once
// The stage table the agent runs with: every stage, declared once.

#include "core/stage_host.h"

namespace velto {

/// Every stage of the agent with its function, its card in each mode it belongs to
/// (label, icon, description, weight, place in the run) and whether it needs the
/// page, in catalogue order; and the vector path the memory and storage kernels run
/// at on this machine.
StageTable defaultStageTable();

}  // namespace velto
