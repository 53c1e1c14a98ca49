#pragma once
// Putting outside text (a path, a name) into a PowerShell script as data, never as code.

#include <string>
#include <string_view>

namespace velto {

/// `text` as a single-quoted PowerShell literal, quotes included. Inside single
/// quotes PowerShell expands nothing; the only way out of the literal is a quote
/// character, so every quote is doubled: the ASCII ' and the typographic quotes
/// U+2018 to U+201B, which PowerShell's parser takes as single quotes too. Each
/// backslash is doubled as well, which path APIs read as one separator. Bytes that are
/// not valid UTF-8 become U+FFFD.
std::string psSingleQuoted(std::string_view text);

}  // namespace velto
