#pragma once
// The output of a script that runs console tools, as it reaches a pipe: the script's
// own lines in the console's code page, and between them the lines of tools that
// write UTF-16LE to a pipe whatever the code page (sfc.exe does). PowerShell passes a
// tool's bytes through unchanged when the tool's output goes straight to the
// script's own, and otherwise reads them as code-page text line by line and writes
// them out again with its own CR LF after each line (each CR or LF unit of the tool
// then arrives as the bytes 0D 0A 00).
//
// The text is taken line by line. A line is UTF-16LE when, read as 16-bit units from
// its start, it has a unit of the Latin-1 range (a NUL high byte: ASCII letters,
// digits, blanks and every CR and LF of such a tool) within its first 512 units and
// before its LF unit or the end, and holds no CR LF of the code page's own (the bytes
// 0D 0A not followed by a NUL). A code page has no NUL byte, so its lines never pass;
// every line a UTF-16 tool ends with CR LF passes, in any language.

#include <functional>
#include <string>
#include <string_view>

namespace velto {

/// The text as UTF-8: UTF-16LE lines decoded (a byte-order mark and NUL units
/// dropped, an unpaired surrogate as U+FFFD), every other run of bytes through
/// `narrow` (the code-page decoding) with its NUL bytes removed first. Text without a
/// NUL byte is `narrow`(bytes) as it is.
std::string decodeMixedConsoleText(std::string_view bytes, const std::function<std::string(std::string_view)>& narrow);

}  // namespace velto
