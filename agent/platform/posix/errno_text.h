#pragma once
// System error texts the way the agent's error texts read: "no such file or
// directory", with a lower-case first letter.

#include <cstring>
#include <string>

#include "base/ascii.h"

namespace velto::platform {

/// `text` with its first letter lowered ("Killed" -> "killed").
inline std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = asciiLower(text[0]);
  return text;
}

/// strerror's text for `err`, first letter lowered.
inline std::string errnoText(int err) { return lowerFirst(std::strerror(err)); }

}  // namespace velto::platform
