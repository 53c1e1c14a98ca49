#pragma once
// The memory reference of the whole-run benchmark: the memory stage's pattern pass
// written as the plainest loops and compiled for this processor (-O3 -march=native), so
// it uses the widest vector unit the compiler chooses for the machine it runs on.

#include <cstddef>
#include <cstdint>

namespace velto::bench {

/// Stores (31 × k + 17 × pass + 7) mod 256 at buf[k] for every k in [0, n).
void nativeWritePattern(std::uint8_t* buf, std::size_t n, int pass);

/// Reads buf[0..n) and returns whether any byte differs from that pattern.
bool nativePatternDiffers(const std::uint8_t* buf, std::size_t n, int pass);

}  // namespace velto::bench
