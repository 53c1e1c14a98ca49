// The "network" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageNetwork(const ContextPtr&) { return {{}, Error("the network stage is not built yet")}; }

}  // namespace velto
