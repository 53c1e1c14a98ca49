// A console gets UTF-16 through WriteConsoleW (GetConsoleMode succeeds only on a
// console handle); a file or a pipe gets the UTF-8 bytes through the C stream, whose
// text mode writes each line feed as CR LF, as the agent's output always was.
#include "platform/console_output.h"

#include <io.h>

#include <algorithm>
#include <string>

#include "platform/windows/win.h"

namespace velto::platform {
namespace {

HANDLE consoleHandle(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return nullptr;
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) return nullptr;
  return h;
}

void write(std::FILE* stream, std::string_view utf8) {
  if (const HANDLE console = consoleHandle(stream)) {
    std::fflush(stream);  // whatever the C stream still holds goes first
    const std::wstring wide = widen(utf8);
    // In pieces: old consoles take at most some tens of kilobytes in one call.
    constexpr std::size_t kPiece = 8192;
    std::size_t at = 0;
    while (at < wide.size()) {
      std::size_t n = std::min(kPiece, wide.size() - at);
      // A surrogate pair stays in one piece.
      if (at + n < wide.size() && wide[at + n - 1] >= 0xD800 && wide[at + n - 1] <= 0xDBFF) --n;
      DWORD written = 0;
      if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(n), &written, nullptr) || written == 0) break;
      at += written;
    }
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace

void writeOut(std::string_view utf8) { write(stdout, utf8); }

void writeErr(std::string_view utf8) { write(stderr, utf8); }

bool isWideConsole(std::FILE* stream) { return consoleHandle(stream) != nullptr; }

}  // namespace velto::platform
