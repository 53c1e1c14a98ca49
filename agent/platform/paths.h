#pragma once
// Folders the agent writes to.

#include <filesystem>
#include <optional>

namespace velto::platform {

/// The system's temporary folder (GetTempPath on Windows, $TMPDIR or /tmp elsewhere).
std::filesystem::path tempDir();

/// The user's configuration folder: roaming application data on Windows, the XDG
/// config folder ($XDG_CONFIG_HOME, else ~/.config) elsewhere; none when unknown.
std::optional<std::filesystem::path> configDir();

}  // namespace velto::platform
