// Entry of the agent program.
#include <cstdio>

#include "core/build_config.h"

int main() {
  std::printf("VeltoPcRepair %s\n", velto::build::kVersion);
  return 0;
}
