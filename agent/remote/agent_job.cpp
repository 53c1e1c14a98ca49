#include "remote/agent_job.h"

#include <gcrypt.h>

#include <array>
#include <memory>

#include "base/base64url.h"
#include "base/build_config.h"
#include "base/random.h"

namespace velto {

void decodeFields(FieldReader& r, AgentJob& job) {
  r.read("id", job.id);
  r.read("actionId", job.actionId);
  JsonValue params;
  r.read("params", params);
  if (params.is_null() || params.is_object()) {
    job.params = std::move(params);
  } else {
    r.mismatch(params, "params", "object");
  }
  r.read("nonce", job.nonce);
  r.read("signature", job.signature);
}

namespace {

struct SexpDeleter {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

// The order of the Ed25519 group, little-endian: 2^252 + 27742317777372353535851937790883648493.
constexpr std::array<unsigned char, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// RFC 8032 requires S < L; a signature with S + L would otherwise verify too
// (signature malleability).
bool scalarIsReduced(std::string_view s) {
  for (int i = 31; i >= 0; --i) {
    const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    if (b != kGroupOrder[static_cast<std::size_t>(i)]) return b < kGroupOrder[static_cast<std::size_t>(i)];
  }
  return false;  // equal to L
}

}  // namespace

std::string canonicalJob(const AgentJob& job) {
  std::string out(kJobTag);
  out += '\n';
  out += job.id;
  out += '\n';
  out += job.actionId;
  out += '\n';
  out += job.nonce;
  out += '\n';
  out += job.params.is_null() ? "{}" : stableJSON(job.params);
  return out;
}

bool ed25519Verify(std::string_view publicKey, std::string_view signature, std::string_view message) {
  if (publicKey.size() != 32 || signature.size() != 64 || !ensureCrypto()) return false;
  if (!scalarIsReduced(signature.substr(32))) return false;
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      static_cast<int>(publicKey.size()), publicKey.data()))
    return false;
  Sexp key(raw);
  if (gcry_sexp_build(&raw, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32, signature.data() + 32))
    return false;
  Sexp sig(raw);
  if (gcry_sexp_build(&raw, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()))
    return false;
  Sexp data(raw);
  return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

bool verifyJobWithKey(const AgentJob& job, std::string_view publicKeyBase64Url) {
  const auto key = base64UrlDecode(publicKeyBase64Url);
  if (!key || key->size() != 32) return false;
  const auto sig = base64UrlDecode(job.signature);
  if (!sig || sig->size() != 64) return false;
  return ed25519Verify(*key, *sig, canonicalJob(job));
}

bool verifyJob(const AgentJob& job) { return verifyJobWithKey(job, build::kJobPublicKey); }

}  // namespace velto
