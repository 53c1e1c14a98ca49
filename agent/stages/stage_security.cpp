// The "security" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageSecurity(const ContextPtr&) { return {{}, Error("the security stage is not built yet")}; }

}  // namespace velto
