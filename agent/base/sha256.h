#pragma once
// SHA-256 (FIPS 180-4) through libgcrypt.

#include <string>
#include <string_view>

namespace velto {

/// The SHA-256 digest of the bytes as 64 lower-case hex digits, or "" when
/// libgcrypt cannot be initialised.
std::string sha256Hex(std::string_view bytes);

}  // namespace velto
