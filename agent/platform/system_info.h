#pragma once
// Facts about the machine and the process that the operating system answers directly.

#include <string>

namespace velto::platform {

/// "Windows amd64" on Windows; the host build names its own system ("Linux amd64").
std::string platformName();

/// The computer's name, or "" when it cannot be read.
std::string hostName();

/// Logical processors this process may run on (its affinity mask or CPU quota), at least 1.
int logicalProcessorCount();

}  // namespace velto::platform
