#include "platform/paths.h"

#include <cstdlib>

namespace velto::platform {

std::filesystem::path tempDir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  return "/tmp";
}

std::optional<std::filesystem::path> configDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    std::filesystem::path p(x);
    if (p.is_absolute()) return p;  // the XDG rules ignore a relative value
  }
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

}  // namespace velto::platform
