#include "stages/stage_table.h"

#include "base/vector_kernels.h"
#include "stages/stages.h"

namespace velto {

StageTable defaultStageTable() {
  StageTable table;
  table.byKey = {
      {"inventory", stageInventory}, {"windows", stageWindows},   {"cpu", stageCPU},
      {"memory", stageMemory},       {"storage", stageStorage},   {"network", stageNetwork},
      {"power", stagePower},         {"security", stageSecurity}, {"stability", stageStability},
      {"gpu", stageGPU},             {"display", stageDisplay},   {"audio", stageAudio},
  };
  table.memoryKernel = vectorPathName(activeVectorPath());
  return table;
}

}  // namespace velto
