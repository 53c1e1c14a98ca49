#include "stages/stage_table.h"

#include "stages/stages.h"
#include "stages/vector_kernels.h"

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
