#include "stages/memory_workload.h"

#include <new>
#include <numeric>
#include <utility>

#include "base/optimizer_barrier.h"
#include "base/seeded_random.h"
#include "base/vector_kernels.h"

namespace velto {
namespace {

constexpr std::size_t kPageBytes = 4096;

// patternByte steps by 31 from one byte to the next, so a pass is a byte sequence the
// vector kernels write and count directly.
constexpr std::uint8_t kPatternStep = 31;
static_assert(static_cast<std::uint8_t>(patternByte(1, 5) - patternByte(0, 5)) == kPatternStep);
static_assert(static_cast<std::uint8_t>(patternByte(256, 2) - patternByte(255, 2)) == kPatternStep);

}  // namespace

Result<std::unique_ptr<TestBuffer>> TestBuffer::allocate(std::size_t bytes) {
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[bytes]);
  if (!data) return Error("cannot allocate " + std::to_string(bytes / (1024 * 1024)) + " MB");
  // Commit every page now; the barrier keeps these stores from being dropped as dead.
  for (std::size_t k = 0; k < bytes; k += kPageBytes) data[k] = 0;
  escapeMemory(data.get());
  return std::unique_ptr<TestBuffer>(new TestBuffer(std::move(data), bytes));
}

void writePattern(std::uint8_t* buf, std::size_t n, int pass) {
  activeVectorKernels().fillSequence(buf, n, patternByte(0, pass), kPatternStep);
  escapeMemory(buf);
}

std::uint64_t verifyPattern(const std::uint8_t* buf, std::size_t n, int pass) {
  return activeVectorKernels().countSequenceDifferences(buf, n, patternByte(0, pass), kPatternStep);
}

std::vector<std::uint32_t> shuffledChain(std::uint64_t seed) {
  std::vector<std::uint32_t> table(kChainEntries);
  std::iota(table.begin(), table.end(), 0u);
  SeededRandom rng(seed);
  for (std::uint32_t i = kChainEntries - 1; i >= 1; --i) {
    const std::uint32_t j = rng.below(i + 1);  // uniform in 0..i
    std::swap(table[i], table[j]);
  }
  return table;
}

std::uint32_t walkChain(const std::uint32_t* table, std::uint64_t steps) {
  std::uint32_t index = 0;
  for (std::uint64_t s = 0; s < steps; ++s) index = table[index];
  opaqueRegister(index);  // the final index is "used", so no load may be skipped
  return index;
}

}  // namespace velto
