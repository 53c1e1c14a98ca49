#pragma once
// Building a Windows command line from an argument list. Windows passes a child one
// string; the child's C run time (and CommandLineToArgvW) splits it again. The
// quoting here is the one those parsers undo exactly, so every argument arrives as
// given: blanks, tabs, double quotes and backslashes included.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velto {

/// One argument quoted for a Windows command line. Text without blanks, tabs, line
/// breaks or double quotes (and not empty) is returned unchanged; otherwise it is
/// wrapped in double quotes, each double quote is escaped with a backslash, and the
/// backslashes that precede a double quote or the closing quote are doubled.
std::string quoteWindowsArgument(std::string_view arg);

/// The whole command line: the program path (always in double quotes, where the
/// parsers read no escapes) followed by each quoted argument, separated by blanks.
/// Fails when the program contains a double quote or any text contains a NUL
/// character, since neither can be passed to a child.
Result<std::string> buildWindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace velto
