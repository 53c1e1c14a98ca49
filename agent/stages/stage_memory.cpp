// The "memory" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageMemory(const ContextPtr&) { return {{}, Error("the memory stage is not built yet")}; }

}  // namespace velto
