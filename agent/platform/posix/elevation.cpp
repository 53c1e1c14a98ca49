// The host build's stand-in for an elevated token: the effective user id 0.
#include "platform/elevation.h"

#include <unistd.h>

namespace velto::platform {

bool processElevated() {
  static const bool elevated = geteuid() == 0;
  return elevated;
}

}  // namespace velto::platform
