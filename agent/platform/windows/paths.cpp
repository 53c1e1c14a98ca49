#include "platform/paths.h"

#include "platform/windows/win.h"
#include <shlobj.h>

namespace velto::platform {

std::filesystem::path tempDir() {
  wchar_t buf[MAX_PATH + 2] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buf, n));
}

std::optional<std::filesystem::path> configDir() {
  // FOLDERID_RoamingAppData, e.g. C:\Users\<name>\AppData\Roaming.
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)) && path && *path) out = path;
  CoTaskMemFree(path);
  if (!out) {
    if (const wchar_t* appData = _wgetenv(L"APPDATA"); appData && *appData) out = appData;
  }
  return out;
}

}  // namespace velto::platform
