#pragma once
// The byte loops the memory and storage stages measure, built once per x86-64 vector
// width. The agent is built for baseline x86-64 (SSE2) so it runs on any 64-bit PC;
// a processor with AVX2 or AVX-512 moves twice or four times the bytes per
// instruction, and a bandwidth figure taken with the narrow loop would report that
// machine as slower than it is. The widest path the processor and the operating
// system support is picked once, on first use, and called through plain function
// pointers.
//
// Every path computes the same results from the same bytes: each byte is written,
// each byte is read and compared, and a changed byte is found at its own index.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto {

/// The instruction sets a kernel path is built for, narrowest first.
enum class VectorPath { baseline, avx2, avx512bw };

/// "baseline", "avx2" or "avx512bw": the name the run's environment record carries.
const char* vectorPathName(VectorPath path);

/// Whether this processor has the instructions of `path` and the operating system
/// saves and restores the registers they use. Baseline is always supported.
bool vectorPathSupported(VectorPath path);

/// Every supported path, narrowest first (baseline is always the first).
std::vector<VectorPath> supportedVectorPaths();

/// The widest supported path; decided on the first call, the same ever after.
VectorPath activeVectorPath();

/// The kernels of one path. A byte sequence below is first + step × k (mod 256) at
/// index k, so a sequence of step s repeats every 256 / gcd(s, 256) bytes.
struct VectorKernels {
  /// Stores first + step × k (mod 256) at dst[k] for every k in [0, n), ascending.
  void (*fillSequence)(std::uint8_t* dst, std::size_t n, std::uint8_t first, std::uint8_t step);
  /// Reads src[0..n) in ascending order and returns how many bytes differ from
  /// first + step × k (mod 256).
  std::uint64_t (*countSequenceDifferences)(const std::uint8_t* src, std::size_t n, std::uint8_t first,
                                            std::uint8_t step);
  /// The index of the first byte at which a[0..n) and b[0..n) differ; n when they are
  /// equal.
  std::size_t (*firstDifference)(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
};

/// The kernels of `path`. Only a supported path may be called: another one stops the
/// program with an illegal instruction.
const VectorKernels& vectorKernels(VectorPath path);

/// The kernels of activeVectorPath().
const VectorKernels& activeVectorKernels();

}  // namespace velto
