#pragma once
// The two pages of the user interface, stored in the program at build time and
// served byte for byte.

#include <string_view>

#include "core/mode.h"

namespace velto {

/// The benchmark page in benchmark mode, else the scan page.
std::string_view pageFor(Mode mode);

}  // namespace velto
