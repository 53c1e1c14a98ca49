#include "platform/power_mode.h"

namespace velto::platform {

// The host build has no power mode overlay of this kind: both facts stay unknown.
PowerModeReading readPowerMode() { return {}; }

}  // namespace velto::platform
