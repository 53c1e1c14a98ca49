#pragma once
// The one Windows header of the project: a lean windows.h without min/max macros for
// the target version, and UTF-8 <-> UTF-16 conversion for the wide APIs. Every file
// that needs windows.h (agent, fakes, test support, velto-gpu) includes this one.

// The target version (Windows 10, 0x0A00) comes from the build for every file alike
// (cmake/Warnings.cmake), so Asio and the system headers it pulls in see the same one.
#ifndef _WIN32_WINNT
#error "_WIN32_WINNT is not defined: build with the project's CMake presets (cmake/Warnings.cmake sets it)"
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace velto::platform {

/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);
/// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring widen(std::string_view text);

/// "<what>: <system message> (error <code>)" for a Win32 error code.
std::string systemErrorText(std::string_view what, DWORD code);

}  // namespace velto::platform
