#pragma once
// Strong random bytes from libgcrypt (which draws on the operating system's source).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

/// Initialises libgcrypt once for the whole process; false when it cannot be used.
bool ensureCrypto();

/// Fills `buf` with `size` bytes of strong random data; false when no source works.
bool strongRandomBytes(void* buf, std::size_t size);

/// `prefix` + 32 lower-case hex digits of strong random data (128 bits) + `suffix`:
/// a file name nobody can guess ahead and plant a file or link under. Empty when
/// no random source works.
std::optional<std::string> randomHexFileName(std::string_view prefix, std::string_view suffix);

}  // namespace velto
