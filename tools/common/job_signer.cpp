#include "common/job_signer.h"

#include <gcrypt.h>

#include <fstream>
#include <memory>

#include "base/base64url.h"
#include "base/random.h"

namespace velto::devtools {
namespace {

struct SexpDeleter {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpDeleter>;

std::optional<std::string> mpiBytes(gcry_sexp_t sig, const char* name) {
  Sexp part(gcry_sexp_find_token(sig, name, 0));
  if (!part) return std::nullopt;
  std::size_t n = 0;
  const void* data = gcry_sexp_nth_data(part.get(), 1, &n);
  if (!data || n != 32) return std::nullopt;
  return std::string(static_cast<const char*>(data), n);
}

}  // namespace

std::optional<std::string> ed25519Sign(std::string_view seed, std::string_view message) {
  if (seed.size() != 32 || !ensureCrypto()) return std::nullopt;
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))", 32, seed.data()))
    return std::nullopt;
  Sexp secretOnly(raw);
  // libgcrypt signs only with the public point beside the secret; derive it.
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, secretOnly.get(), nullptr)) return std::nullopt;
  std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, void (*)(gcry_ctx_t)> ownedCtx(ctx, gcry_ctx_release);
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
  if (!q) return std::nullopt;
  std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, void (*)(gcry_mpi_t)> ownedQ(q, gcry_mpi_release);
  unsigned int qbits = 0;
  const void* qbytes = gcry_mpi_get_opaque(q, &qbits);
  if (!qbytes || qbits != 256) return std::nullopt;
  if (gcry_sexp_build(&raw, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))", 32, qbytes, 32,
                      seed.data()))
    return std::nullopt;
  Sexp key(raw);
  if (gcry_sexp_build(&raw, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()))
    return std::nullopt;
  Sexp data(raw);
  if (gcry_pk_sign(&raw, data.get(), key.get())) return std::nullopt;
  Sexp sig(raw);
  auto r = mpiBytes(sig.get(), "r");
  auto s = mpiBytes(sig.get(), "s");
  if (!r || !s) return std::nullopt;
  return *r + *s;
}

bool signJob(AgentJob& job, std::string_view seedBase64Url) {
  const auto seed = base64UrlDecode(seedBase64Url);
  if (!seed) return false;
  const auto sig = ed25519Sign(*seed, canonicalJob(job));
  if (!sig) return false;
  job.signature = base64UrlEncode(*sig);
  return true;
}

std::string testSigningSeed() {
  std::ifstream in(VELTO_TEST_SIGNING_SEED_FILE);
  std::string seed;
  in >> seed;
  return seed;
}

}  // namespace velto::devtools
