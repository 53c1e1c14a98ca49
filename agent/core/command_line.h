#pragma once
// The agent's command line: its flags, their defaults, and what start-up does with
// a request for help or a bad argument.

#include <string>
#include <vector>

#include "core/mode.h"
#include "core/settings.h"

namespace velto {

/// Default of -addr: the local address of the page and the API.
inline constexpr const char* kDefaultAddr = "127.0.0.1:12398";
/// Default of -mode.
inline constexpr const char* kDefaultMode = "benchmark";

/// What the command line asks for.
struct CommandLine {
  std::string addr;   // -addr, host:port
  Settings settings;  // every other flag
};

/// The result of reading the command line: either a CommandLine to run with, a request
/// for the version line, or an exit status with the text to write to standard error
/// first.
struct ParsedCommandLine {
  bool run = false;
  bool showVersion = false;  // -version: print the build's facts (versionText) and exit 0
  CommandLine line;
  int exitStatus = 0;     // when !run: 0 after -h and -version, 2 after a bad argument
  std::string diagnostics;  // when !run: the error (if any) and the usage
};

/// Parses the arguments after the program name. -site and -benchmark-site default
/// to the build's sites. A -mode that is neither "scan" nor "benchmark" ends
/// start-up with "mode must be scan or benchmark" alone (no usage), status 2.
/// -version, like -h, wins over a wrong mode.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

/// "Velto PC Benchmark" in benchmark mode, else "Velto PC Repair".
std::string productName(Mode mode);

}  // namespace velto
