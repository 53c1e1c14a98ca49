#include "platform/code_page.h"

#include "platform/windows/win.h"

namespace velto::platform {

unsigned consoleCodePage() {
  // GetConsoleOutputCP: the code page the console's programs write in; 0 when the
  // agent has no console, in which case they fall back to the OEM code page.
  if (const UINT cp = GetConsoleOutputCP(); cp != 0) return cp;
  return GetOEMCP();
}

std::optional<std::string> codePageToUtf8(std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > 0x7fffffff) return std::nullopt;
  const int inSize = static_cast<int>(bytes.size());
  // MB_ERR_INVALID_CHARS: an invalid sequence fails the call instead of becoming a
  // default character, so the caller can tell the bytes are not in this code page.
  const int wide = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), inSize, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), inSize, text.data(), wide) != wide)
    return std::nullopt;
  return narrow(text);
}

}  // namespace velto::platform
