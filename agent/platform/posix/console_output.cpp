// The host build writes the agent's UTF-8 as it is: its terminals read UTF-8.
#include "platform/console_output.h"

namespace velto::platform {
namespace {

void write(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace

void writeOut(std::string_view utf8) { write(stdout, utf8); }

void writeErr(std::string_view utf8) { write(stderr, utf8); }

bool isWideConsole(std::FILE*) { return false; }

}  // namespace velto::platform
