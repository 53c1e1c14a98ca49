// Feeds arbitrary arguments to the command-line parser: the input is split at NUL
// bytes into the arguments after the program name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/flags.h"
#include "core/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  const velto::ParsedCommandLine parsed = velto::parseCommandLine(args);
  if (!parsed.run && parsed.exitStatus != 0 && parsed.exitStatus != 2) std::abort();
  // -version is the one request that runs nothing and says nothing on standard error.
  if (parsed.showVersion && (parsed.run || parsed.exitStatus != 0 || !parsed.diagnostics.empty())) std::abort();
  if (!parsed.run && !parsed.showVersion && parsed.diagnostics.empty()) std::abort();
  for (const auto& arg : args) {
    std::int64_t n = 0;
    std::string reason;
    (void)velto::parseInt64(arg, n, reason);
    bool b = false;
    (void)velto::parseBool(arg, b);
  }
  return 0;
}
