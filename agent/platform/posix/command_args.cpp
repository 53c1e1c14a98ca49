#include "platform/command_args.h"

namespace velto::platform {

std::vector<std::string> commandArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace velto::platform
