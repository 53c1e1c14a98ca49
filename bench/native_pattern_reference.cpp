#include "native_pattern_reference.h"

namespace velto::bench {

void nativeWritePattern(std::uint8_t* buf, std::size_t n, int pass) {
  auto value = static_cast<std::uint8_t>(17 * pass + 7);
  for (std::size_t k = 0; k < n; ++k) {
    buf[k] = value;
    value = static_cast<std::uint8_t>(value + 31);
  }
  asm volatile("" : : "r"(buf) : "memory");  // the stores are used
}

bool nativePatternDiffers(const std::uint8_t* buf, std::size_t n, int pass) {
  auto value = static_cast<std::uint8_t>(17 * pass + 7);
  std::uint8_t diff = 0;
  for (std::size_t k = 0; k < n; ++k) {
    diff |= static_cast<std::uint8_t>(buf[k] ^ value);
    value = static_cast<std::uint8_t>(value + 31);
  }
  return diff != 0;
}

}  // namespace velto::bench
