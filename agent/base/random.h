#pragma once
// Strong random bytes from libgcrypt (which draws on the operating system's source).

#include <cstddef>

namespace velto {

/// Initialises libgcrypt once for the whole process; false when it cannot be used.
bool ensureCrypto();

/// Fills `buf` with `size` bytes of strong random data; false when no source works.
bool strongRandomBytes(void* buf, std::size_t size);

}  // namespace velto
