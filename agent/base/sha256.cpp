#include "base/sha256.h"

#include <gcrypt.h>

#include <array>

#include "base/random.h"

namespace velto {

std::string sha256Hex(std::string_view bytes) {
  if (!ensureCrypto()) return {};
  std::array<unsigned char, 32> digest{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace velto
