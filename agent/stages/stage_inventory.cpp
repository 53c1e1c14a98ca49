// The "inventory" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageInventory(const ContextPtr&) { return {{}, Error("the inventory stage is not built yet")}; }

}  // namespace velto
