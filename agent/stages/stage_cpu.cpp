// The "cpu" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageCPU(const ContextPtr&) { return {{}, Error("the cpu stage is not built yet")}; }

}  // namespace velto
