#pragma once
// The program's arguments as UTF-8 text.

#include <string>
#include <vector>

namespace velto::platform {

/// The arguments after the program name. On Windows they are read from the wide
/// command line, so text outside the console's code page survives; elsewhere argv
/// is taken as it is.
std::vector<std::string> commandArguments(int argc, char** argv);

}  // namespace velto::platform
