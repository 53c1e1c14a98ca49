#include "base/random.h"

#include <gcrypt.h>

#include <mutex>

namespace velto {

bool ensureCrypto() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (!gcry_check_version(GCRYPT_VERSION)) return;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);  // no secret keys are held; public-key checks and random only
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    ready = true;
  });
  return ready;
}

bool strongRandomBytes(void* buf, std::size_t size) {
  if (!ensureCrypto()) return false;
  gcry_randomize(buf, size, GCRY_STRONG_RANDOM);
  return true;
}

std::optional<std::string> randomHexFileName(std::string_view prefix, std::string_view suffix) {
  unsigned char bytes[16];
  if (!strongRandomBytes(bytes, sizeof bytes)) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(prefix);
  for (const unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  name += suffix;
  return name;
}

}  // namespace velto
