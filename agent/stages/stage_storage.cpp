// The "storage" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageStorage(const ContextPtr&) { return {{}, Error("the storage stage is not built yet")}; }

}  // namespace velto
