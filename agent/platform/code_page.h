#pragma once
// The code page console programs write in when their output is redirected. Windows
// PowerShell 5.1 and the tools it starts write in the console's output code page (an
// OEM code page such as 437, 850, 852, 857 or 932), not in UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace velto::platform {

/// The code page a child console program writes in: on Windows the output code page
/// of the console the agent shares with its children, else (no console) the OEM code
/// page. The host build has no console code page; its stand-in is the number in the
/// environment variable VELTO_CONSOLE_CODEPAGE, else 437 (the OEM code page of a
/// US-English Windows).
unsigned consoleCodePage();

/// `bytes` in Windows code page `codePage` as UTF-8; nullopt when a byte sequence is
/// not valid in that code page or the code page is not known here.
std::optional<std::string> codePageToUtf8(std::string_view bytes, unsigned codePage);

}  // namespace velto::platform
