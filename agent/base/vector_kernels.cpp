#include "base/vector_kernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VELTO_X86_KERNELS 1
#endif

namespace velto {
namespace {

// Verification ORs the differences of a block together, which needs no branch per
// vector; only a block that holds one is counted byte by byte.
constexpr std::size_t kBlockBytes = 4096;

inline std::uint8_t sequenceByte(std::uint8_t first, std::uint8_t step, std::size_t k) {
  return static_cast<std::uint8_t>(first + step * k);
}

// ---------------------------------------------------------------------------------
// Byte-at-a-time loops: the unaligned heads and the tails of every path, and the
// count of a block that holds a difference.

void fillBytes(std::uint8_t* __restrict dst, std::size_t n, std::uint8_t value, std::uint8_t step) {
  for (std::size_t j = 0; j < n; ++j) {
    dst[j] = value;
    value = static_cast<std::uint8_t>(value + step);
  }
}

std::uint64_t countBytes(const std::uint8_t* src, std::size_t n, std::uint8_t value, std::uint8_t step) {
  std::uint64_t errors = 0;
  for (std::size_t j = 0; j < n; ++j) {
    errors += src[j] != value;
    value = static_cast<std::uint8_t>(value + step);
  }
  return errors;
}

std::size_t firstDifferenceBaseline(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  // The C library's memcmp finds the block; the bytes of that block find the index.
  std::size_t k = 0;
  for (; k < n; k += kBlockBytes) {
    if (std::memcmp(a + k, b + k, std::min(kBlockBytes, n - k)) != 0) break;
  }
  for (; k < n; ++k) {
    if (a[k] != b[k]) return k;
  }
  return n;
}

#ifdef VELTO_X86_KERNELS
// The vector paths. Each starts with bytes up to the first address that is a multiple
// of its width, so no store or load in the loop splits a cache line. Local arrays are
// loaded unaligned: 64-bit Windows only guarantees a 16-byte aligned stack and
// mingw-w64's GCC does not realign it for wider locals.

// How many bytes from p to the next multiple of `width` (a power of two), at most n.
inline std::size_t headBytes(const void* p, std::size_t width, std::size_t n) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return std::min(n, static_cast<std::size_t>((width - address % width) % width));
}

// ---- Baseline: SSE2, which every x86-64 processor has, 16 bytes per instruction.
// Written out rather than left to the compiler: a byte sequence whose step is not a
// constant is not vectorised by it.

inline __m128i sequence128(std::uint8_t first, std::uint8_t step, std::size_t k) {
  std::uint8_t lanes[16];
  for (std::size_t j = 0; j < 16; ++j) lanes[j] = sequenceByte(first, step, k + j);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}

void fillBaseline(std::uint8_t* dst, std::size_t n, std::uint8_t first, std::uint8_t step) {
  std::size_t k = headBytes(dst, 16, n);
  fillBytes(dst, k, first, step);
  __m128i value = sequence128(first, step, k);
  const __m128i advance = _mm_set1_epi8(static_cast<char>(sequenceByte(0, step, 16)));
  for (; k + 16 <= n; k += 16) {
    _mm_store_si128(reinterpret_cast<__m128i*>(dst + k), value);
    value = _mm_add_epi8(value, advance);
  }
  fillBytes(dst + k, n - k, sequenceByte(first, step, k), step);
}

std::uint64_t countBaseline(const std::uint8_t* src, std::size_t n, std::uint8_t first, std::uint8_t step) {
  std::size_t k = headBytes(src, 16, n);
  std::uint64_t errors = countBytes(src, k, first, step);
  __m128i value = sequence128(first, step, k);
  const __m128i advance = _mm_set1_epi8(static_cast<char>(sequenceByte(0, step, 16)));
  while (k + 16 <= n) {
    const std::size_t blockStart = k;
    const std::size_t blockEnd = k + std::min(kBlockBytes, (n - k) / 16 * 16);
    __m128i diff = _mm_setzero_si128();
    for (; k < blockEnd; k += 16) {
      const __m128i got = _mm_load_si128(reinterpret_cast<const __m128i*>(src + k));
      diff = _mm_or_si128(diff, _mm_xor_si128(got, value));
      value = _mm_add_epi8(value, advance);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF) {
      errors += countBytes(src + blockStart, blockEnd - blockStart, sequenceByte(first, step, blockStart), step);
    }
  }
  return errors + countBytes(src + k, n - k, sequenceByte(first, step, k), step);
}
#else
void fillBaseline(std::uint8_t* dst, std::size_t n, std::uint8_t first, std::uint8_t step) {
  fillBytes(dst, n, first, step);
}

std::uint64_t countBaseline(const std::uint8_t* src, std::size_t n, std::uint8_t first, std::uint8_t step) {
  return countBytes(src, n, first, step);
}
#endif

constexpr VectorKernels kBaseline{fillBaseline, countBaseline, firstDifferenceBaseline};

#ifdef VELTO_X86_KERNELS
// ---- AVX2: 32 bytes per instruction.

[[gnu::target("avx2")]] inline __m256i sequence256(std::uint8_t first, std::uint8_t step, std::size_t k) {
  std::uint8_t lanes[32];
  for (std::size_t j = 0; j < 32; ++j) lanes[j] = sequenceByte(first, step, k + j);
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
}

[[gnu::target("avx2")]] void fillAvx2(std::uint8_t* dst, std::size_t n, std::uint8_t first, std::uint8_t step) {
  std::size_t k = headBytes(dst, 32, n);
  fillBytes(dst, k, first, step);
  __m256i value = sequence256(first, step, k);
  const __m256i advance = _mm256_set1_epi8(static_cast<char>(sequenceByte(0, step, 32)));
  for (; k + 32 <= n; k += 32) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + k), value);
    value = _mm256_add_epi8(value, advance);
  }
  fillBytes(dst + k, n - k, sequenceByte(first, step, k), step);
}

[[gnu::target("avx2")]] std::uint64_t countAvx2(const std::uint8_t* src, std::size_t n, std::uint8_t first,
                                                std::uint8_t step) {
  std::size_t k = headBytes(src, 32, n);
  std::uint64_t errors = countBytes(src, k, first, step);
  __m256i value = sequence256(first, step, k);
  const __m256i advance = _mm256_set1_epi8(static_cast<char>(sequenceByte(0, step, 32)));
  while (k + 32 <= n) {
    const std::size_t blockStart = k;
    const std::size_t blockEnd = k + std::min(kBlockBytes, (n - k) / 32 * 32);
    __m256i diff = _mm256_setzero_si256();
    for (; k < blockEnd; k += 32) {
      const __m256i got = _mm256_load_si256(reinterpret_cast<const __m256i*>(src + k));
      diff = _mm256_or_si256(diff, _mm256_xor_si256(got, value));
      value = _mm256_add_epi8(value, advance);
    }
    if (!_mm256_testz_si256(diff, diff)) {
      errors += countBytes(src + blockStart, blockEnd - blockStart, sequenceByte(first, step, blockStart), step);
    }
  }
  return errors + countBytes(src + k, n - k, sequenceByte(first, step, k), step);
}

[[gnu::target("avx2")]] std::size_t firstDifferenceAvx2(const std::uint8_t* a, const std::uint8_t* b,
                                                        std::size_t n) {
  std::size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    const auto equal = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    if (equal != 0xFFFFFFFFu) return k + static_cast<std::size_t>(__builtin_ctz(~equal));
  }
  for (; k < n; ++k) {
    if (a[k] != b[k]) return k;
  }
  return n;
}

constexpr VectorKernels kAvx2{fillAvx2, countAvx2, firstDifferenceAvx2};

// ---- AVX-512BW: 64 bytes per instruction (byte adds and byte compares need BW).

[[gnu::target("avx512bw")]] inline __m512i sequence512(std::uint8_t first, std::uint8_t step, std::size_t k) {
  std::uint8_t lanes[64];
  for (std::size_t j = 0; j < 64; ++j) lanes[j] = sequenceByte(first, step, k + j);
  return _mm512_loadu_si512(lanes);
}

[[gnu::target("avx512bw")]] void fillAvx512(std::uint8_t* dst, std::size_t n, std::uint8_t first,
                                            std::uint8_t step) {
  std::size_t k = headBytes(dst, 64, n);
  fillBytes(dst, k, first, step);
  __m512i value = sequence512(first, step, k);
  const __m512i advance = _mm512_set1_epi8(static_cast<char>(sequenceByte(0, step, 64)));
  for (; k + 64 <= n; k += 64) {
    _mm512_store_si512(dst + k, value);
    value = _mm512_add_epi8(value, advance);
  }
  fillBytes(dst + k, n - k, sequenceByte(first, step, k), step);
}

[[gnu::target("avx512bw")]] std::uint64_t countAvx512(const std::uint8_t* src, std::size_t n, std::uint8_t first,
                                                      std::uint8_t step) {
  std::size_t k = headBytes(src, 64, n);
  std::uint64_t errors = countBytes(src, k, first, step);
  __m512i value = sequence512(first, step, k);
  const __m512i advance = _mm512_set1_epi8(static_cast<char>(sequenceByte(0, step, 64)));
  while (k + 64 <= n) {
    const std::size_t blockStart = k;
    const std::size_t blockEnd = k + std::min(kBlockBytes, (n - k) / 64 * 64);
    __m512i diff = _mm512_setzero_si512();
    for (; k < blockEnd; k += 64) {
      diff = _mm512_or_si512(diff, _mm512_xor_si512(_mm512_load_si512(src + k), value));
      value = _mm512_add_epi8(value, advance);
    }
    if (_mm512_test_epi64_mask(diff, diff) != 0) {
      errors += countBytes(src + blockStart, blockEnd - blockStart, sequenceByte(first, step, blockStart), step);
    }
  }
  return errors + countBytes(src + k, n - k, sequenceByte(first, step, k), step);
}

[[gnu::target("avx512bw")]] std::size_t firstDifferenceAvx512(const std::uint8_t* a, const std::uint8_t* b,
                                                              std::size_t n) {
  std::size_t k = 0;
  for (; k + 64 <= n; k += 64) {
    const __mmask64 differ = _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(a + k), _mm512_loadu_si512(b + k));
    if (differ != 0) return k + static_cast<std::size_t>(__builtin_ctzll(differ));
  }
  for (; k < n; ++k) {
    if (a[k] != b[k]) return k;
  }
  return n;
}

constexpr VectorKernels kAvx512{fillAvx512, countAvx512, firstDifferenceAvx512};
#endif  // VELTO_X86_KERNELS

}  // namespace

const char* vectorPathName(VectorPath path) {
  switch (path) {
    case VectorPath::avx2:
      return "avx2";
    case VectorPath::avx512bw:
      return "avx512bw";
    case VectorPath::baseline:
      break;
  }
  return "baseline";
}

bool vectorPathSupported(VectorPath path) {
  if (path == VectorPath::baseline) return true;
#ifdef VELTO_X86_KERNELS
  // The compiler's run-time check reads CPUID and, for these features, also XGETBV:
  // "avx2" is reported only when the operating system saves the YMM registers and
  // "avx512bw" only when it saves the ZMM and mask registers (OSXSAVE set and the
  // XCR0 bits enabled), so a processor feature the OS leaves off is not picked.
  __builtin_cpu_init();
  if (path == VectorPath::avx2) return __builtin_cpu_supports("avx2");
  if (path == VectorPath::avx512bw) return __builtin_cpu_supports("avx512bw");
#endif
  return false;
}

std::vector<VectorPath> supportedVectorPaths() {
  std::vector<VectorPath> paths;
  for (VectorPath p : {VectorPath::baseline, VectorPath::avx2, VectorPath::avx512bw}) {
    if (vectorPathSupported(p)) paths.push_back(p);
  }
  return paths;
}

VectorPath activeVectorPath() {
  static const VectorPath path = supportedVectorPaths().back();
  return path;
}

const VectorKernels& vectorKernels(VectorPath path) {
#ifdef VELTO_X86_KERNELS
  if (path == VectorPath::avx2) return kAvx2;
  if (path == VectorPath::avx512bw) return kAvx512;
#endif
  (void)path;
  return kBaseline;
}

const VectorKernels& activeVectorKernels() {
  static const VectorKernels& kernels = vectorKernels(activeVectorPath());
  return kernels;
}

}  // namespace velto
