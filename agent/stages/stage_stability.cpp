// The "stability" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageStability(const ContextPtr&) { return {{}, Error("the stability stage is not built yet")}; }

}  // namespace velto
