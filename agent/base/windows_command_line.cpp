#include "base/windows_command_line.h"

namespace velto {

std::string quoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are escapes to the parser: double them, then
      // escape the quote itself.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows: trailing backslashes must not escape it.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

Result<std::string> buildWindowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  if (program.find('"') != std::string_view::npos)
    return Error("program name contains a double quote");
  if (program.find('\0') != std::string_view::npos) return Error("program name contains a NUL character");
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return Error("argument contains a NUL character");
    line += ' ';
    line += quoteWindowsArgument(arg);
  }
  return line;
}

}  // namespace velto
