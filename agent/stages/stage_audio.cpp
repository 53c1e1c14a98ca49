// The "audio" stage. Not built yet: it reports so, and the run records an error for it.
#include "core/app.h"

namespace velto {

Result<Outcome> App::stageAudio(const ContextPtr&) { return {{}, Error("the audio stage is not built yet")}; }

}  // namespace velto
