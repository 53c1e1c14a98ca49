#include "embedded/native_gpu_image.h"

#include <cstddef>

// Linked in by velto_embed_target_file (cmake/Embed.cmake) from the built velto-gpu.
extern "C" const unsigned char velto_gpu_image[];
extern "C" const unsigned char velto_gpu_image_end[];

namespace velto {

std::string_view nativeGPUImage() {
  const auto size = static_cast<std::size_t>(velto_gpu_image_end - velto_gpu_image);
  return {reinterpret_cast<const char*>(velto_gpu_image), size};
}

}  // namespace velto
