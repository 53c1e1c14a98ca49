#include "platform/system_info.h"

#include "platform/windows/win.h"

namespace velto::platform {

std::string platformName() { return "Windows amd64"; }

std::string hostName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buf, &size)) return {};
  return narrow(std::wstring_view(buf, size));
}

int logicalProcessorCount() {
  // The process affinity mask covers the processors of its group; machines with more
  // than 64 logical processors put a process in one group unless it asks otherwise.
  DWORD_PTR process = 0, system = 0;
  int count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (DWORD_PTR m = process; m; m &= m - 1) ++count;
  }
  if (count <= 0) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    count = static_cast<int>(info.dwNumberOfProcessors);
  }
  return count > 0 ? count : 1;
}

}  // namespace velto::platform
