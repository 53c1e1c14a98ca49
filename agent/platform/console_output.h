#pragma once
// The agent's own lines on its standard output and standard error (the banner, the
// lines of -once, start-up errors), readable in any console. All the agent's text is
// UTF-8. To a Windows console it is written as UTF-16 with WriteConsoleW, which
// shows every character whatever the console's code page; the code page itself is
// left as it is, since the PowerShell probes' output is decoded in it. To a file or
// a pipe it is written as the UTF-8 bytes, which scripts reading the output expect.
// The host build writes the bytes as they are: terminals there read UTF-8.

#include <cstdio>
#include <string_view>

namespace velto::platform {

/// Writes `utf8` to standard output as above and flushes it.
void writeOut(std::string_view utf8);

/// Writes `utf8` to standard error as above and flushes it.
void writeErr(std::string_view utf8);

/// Whether `stream` (stdout or stderr) is a console that gets UTF-16 text; false for
/// a file, a pipe, and on the host build.
bool isWideConsole(std::FILE* stream);

}  // namespace velto::platform
