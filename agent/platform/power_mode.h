#pragma once
// The power mode Windows runs on top of the active power plan. "Best power
// efficiency" and Energy Saver (battery saver before Windows 11 24H2) are overlays on
// the Balanced plan: powercfg still names Balanced while the processor is held back.

#include <optional>
#include <string>

namespace velto::platform {

/// What the system says about its power mode; each fact is unknown when it could not
/// be read.
struct PowerModeReading {
  std::string overlayGuid;          // the effective overlay (GUID_POWER_MODE_*), lower case; "" when unknown
  std::optional<bool> energySaver;  // Energy Saver (battery saver) is on
};

/// Reads the effective overlay and Energy Saver in this process, without starting
/// any program: on Windows through powrprof's PowerGetEffectiveOverlayScheme and
/// GetSystemPowerStatus. A system without them (older Windows, the host build)
/// leaves the facts unknown.
PowerModeReading readPowerMode();

}  // namespace velto::platform
