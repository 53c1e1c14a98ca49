// The host build's stand-in for the console code page, converted with iconv, whose
// "CP<n>" names cover the Windows code pages (CP437, CP850, CP852, CP857, CP932, ...).
#include "platform/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

namespace velto::platform {

unsigned consoleCodePage() {
  const char* set = std::getenv("VELTO_CONSOLE_CODEPAGE");
  if (set && *set) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(set, &end, 10);
    if (*end == '\0' && n > 0 && n < 65536) return static_cast<unsigned>(n);
  }
  return 437;
}

std::optional<std::string> codePageToUtf8(std::string_view bytes, unsigned codePage) {
  const std::string from = "CP" + std::to_string(codePage);
  iconv_t raw = iconv_open("UTF-8", from.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const std::unique_ptr<void, int (*)(iconv_t)> cd(raw, iconv_close);

  std::string in(bytes);
  std::string out(bytes.size() * 4 + 16, '\0');  // at most 4 bytes of UTF-8 per input byte
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  // Any failure (an invalid or incomplete sequence) means the bytes are not this code page.
  if (iconv(raw, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  if (iconv(raw, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace velto::platform
