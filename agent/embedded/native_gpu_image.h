#pragma once
// The velto-gpu program the agent carries inside itself: the complete executable
// file as the build produced it, linked in as constant bytes.

#include <string_view>

namespace velto {

/// The bytes of the built velto-gpu executable (velto-gpu.exe for Windows builds,
/// the no-device stand-in elsewhere), unchanged. Never empty.
std::string_view nativeGPUImage();

}  // namespace velto
