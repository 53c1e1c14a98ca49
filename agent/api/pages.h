#pragma once
// The two pages of the user interface, stored in the program at build time and
// served byte for byte.

#include <string_view>

namespace velto {

/// The benchmark page in benchmark mode, else the scan page.
std::string_view pageFor(std::string_view mode);

}  // namespace velto
