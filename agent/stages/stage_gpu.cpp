// The "gpu" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageGPU(const ContextPtr&) { return {{}, Error("the gpu stage is not built yet")}; }

}  // namespace velto
