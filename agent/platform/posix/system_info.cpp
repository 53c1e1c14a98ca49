#include "platform/system_info.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

namespace velto::platform {
namespace {

// A cgroup v2 CPU quota ("max" or "<quota> <period>") caps the processors usable.
int cgroupQuotaProcessors() {
  std::ifstream in("/sys/fs/cgroup/cpu.max");
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return 0;
  const double cpus = std::stod(quota) / static_cast<double>(period);
  return cpus > 0 ? static_cast<int>(std::ceil(cpus)) : 0;
}

}  // namespace

std::string platformName() {
  struct utsname u {};
  std::string os = "Linux";
  if (uname(&u) == 0) os = u.sysname;
  std::string arch = "amd64";
  if (uname(&u) == 0 && std::string(u.machine) != "x86_64") arch = u.machine;
  return os + " " + arch;
}

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

int logicalProcessorCount() {
  int count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = CPU_COUNT(&set);
  if (count <= 0) count = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const int quota = cgroupQuotaProcessors();
  if (quota > 0 && quota < count) count = quota;
  return count > 0 ? count : 1;
}

}  // namespace velto::platform
