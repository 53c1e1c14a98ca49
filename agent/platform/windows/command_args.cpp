#include "platform/command_args.h"

#include <memory>

#include "platform/windows/win.h"

#include <shellapi.h>

namespace velto::platform {

std::vector<std::string> commandArguments(int argc, char** argv) {
  int count = 0;
  // CommandLineToArgvW splits with the same rules as the C run time's argv.
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  std::vector<std::string> args;
  if (!wide) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(narrow(wide.get()[i]));
  return args;
}

}  // namespace velto::platform
