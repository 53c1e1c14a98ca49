// The "display" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageDisplay(const ContextPtr&) { return {{}, Error("the display stage is not built yet")}; }

}  // namespace velto
