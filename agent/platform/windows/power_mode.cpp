#include "platform/power_mode.h"

#include <cstdio>
#include <memory>

#include "platform/windows/win.h"

namespace velto::platform {
namespace {

// powrprof.dll exports PowerGetEffectiveOverlayScheme from Windows 10 1709 on
// (DWORD WINAPI PowerGetEffectiveOverlayScheme(GUID*)); mingw-w64's headers do not
// declare it, so it is looked up by name, and a system without it leaves the
// overlay unknown.
using GetEffectiveOverlayScheme = DWORD(WINAPI*)(GUID*);

struct LibraryFree {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFree>;

std::string guidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string effectiveOverlay() {
  const UniqueLibrary powrprof(LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!powrprof) return {};
  // Through a function type without parameters, which GCC lets a FARPROC become.
  const auto get = reinterpret_cast<GetEffectiveOverlayScheme>(
      reinterpret_cast<void (*)()>(GetProcAddress(powrprof.get(), "PowerGetEffectiveOverlayScheme")));
  GUID overlay{};
  if (!get || get(&overlay) != ERROR_SUCCESS) return {};
  return guidText(overlay);
}

}  // namespace

PowerModeReading readPowerMode() {
  PowerModeReading reading;
  reading.overlayGuid = effectiveOverlay();
  // SYSTEM_POWER_STATUS.SystemStatusFlag (Reserved1 in mingw-w64's header, reserved
  // before Windows 10): 1 while battery saver, Energy Saver on Windows 11, is on.
  SYSTEM_POWER_STATUS status{};
  if (GetSystemPowerStatus(&status)) reading.energySaver = status.Reserved1 == 1;
  return reading;
}

}  // namespace velto::platform
