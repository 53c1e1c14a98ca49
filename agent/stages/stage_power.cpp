// The "power" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stagePower(const ContextPtr&) { return {{}, Error("the power stage is not built yet")}; }

}  // namespace velto
