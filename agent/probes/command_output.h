#pragma once
// What a console program (a PowerShell probe above all) left behind, as the probe
// decoders read it.

#include <string>

#include "base/error.h"

namespace velto {

/// A console program's output, and beside it what went wrong, if anything. A program
/// may print and still fail (a non-zero exit), so both can be set.
struct CommandOutput {
  std::string output;  // UTF-8 (consoleOutputToUtf8), surrounding white space removed
  Error error;         // a start failure, "exit status N" or "<program> timed out"
};

}  // namespace velto
