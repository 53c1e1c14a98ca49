// The "windows" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageWindows(const ContextPtr&) { return {{}, Error("the windows stage is not built yet")}; }

}  // namespace velto
