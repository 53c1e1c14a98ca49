// Prints the arguments it received, one per line, escaped as fake::escapeArgument
// does, so a test can compare them byte for byte. With VELTO_ECHO_ARGS_FILE set the
// lines go to that file instead (a stand-in for a program started detached, such as
// the browser launcher). On Windows it also splits its command line with
// CommandLineToArgvW and exits with 2 when that disagrees with the C run time.

#include <cstdlib>
#include <string>
#include <vector>

#include "fakes/fake_common.h"

#ifdef _WIN32
#include <shellapi.h>
#endif

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  fake::binaryStreams();
  const std::vector<std::string> args = fake::arguments(argc, argv);
  std::string lines;
  for (std::size_t i = 1; i < args.size(); ++i) lines += fake::escapeArgument(args[i]) + "\n";

  int code = 0;
#ifdef _WIN32
  int count = 0;
  wchar_t** shell = CommandLineToArgvW(GetCommandLineW(), &count);
  bool same = shell && count == argc;
  for (int i = 1; same && i < count; ++i) same = fake::toUtf8(shell[i]) == args[static_cast<std::size_t>(i)];
  if (shell) LocalFree(shell);
  if (!same) {
    lines += "CommandLineToArgvW disagrees with the C run time\n";
    code = 2;
  }
#endif

  if (const char* file = std::getenv("VELTO_ECHO_ARGS_FILE"); file && *file) {
    fake::writeFileAtomically(file, lines);
  } else {
    fake::write(stdout, lines);
  }
  return code;
}
