#include "stages/memory_workload.h"

#include <new>
#include <numeric>
#include <utility>

#include "core/optimizer_barrier.h"
#include "core/seeded_random.h"

namespace velto {
namespace {

constexpr std::size_t kPageBytes = 4096;
// Verification compares a block at a time: differences are gathered with OR, which
// vectorises, and only a block that holds one is counted byte by byte.
constexpr std::size_t kBlockBytes = 4096;

// The pattern steps by 31 per byte, so a running byte value that is incremented by 31
// produces it without any table; the compiler turns this induction into vector adds.
inline std::uint8_t blockStart(std::size_t k, int pass) { return patternByte(k, pass); }

void writeBlock(std::uint8_t* __restrict dst, std::size_t len, std::uint8_t value) {
  for (std::size_t j = 0; j < len; ++j) {
    dst[j] = value;
    value = static_cast<std::uint8_t>(value + 31);
  }
}

void writeFullBlock(std::uint8_t* __restrict dst, std::uint8_t value) {
  for (std::size_t j = 0; j < kBlockBytes; ++j) {
    dst[j] = value;
    value = static_cast<std::uint8_t>(value + 31);
  }
}

std::uint8_t blockDifference(const std::uint8_t* __restrict src, std::uint8_t value) {
  std::uint8_t diff = 0;
  for (std::size_t j = 0; j < kBlockBytes; ++j) {
    diff |= static_cast<std::uint8_t>(src[j] ^ value);
    value = static_cast<std::uint8_t>(value + 31);
  }
  return diff;
}

std::uint64_t countDifferences(const std::uint8_t* src, std::size_t len, std::uint8_t value) {
  std::uint64_t errors = 0;
  for (std::size_t j = 0; j < len; ++j) {
    errors += src[j] != value;
    value = static_cast<std::uint8_t>(value + 31);
  }
  return errors;
}

}  // namespace

Result<std::unique_ptr<TestBuffer>> TestBuffer::allocate(std::size_t bytes) {
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[bytes]);
  if (!data) return {nullptr, Error("cannot allocate " + std::to_string(bytes / (1024 * 1024)) + " MB")};
  // Commit every page now; the barrier keeps these stores from being dropped as dead.
  for (std::size_t k = 0; k < bytes; k += kPageBytes) data[k] = 0;
  escapeMemory(data.get());
  return {std::unique_ptr<TestBuffer>(new TestBuffer(std::move(data), bytes)), {}};
}

void writePattern(std::uint8_t* buf, std::size_t n, int pass) {
  std::size_t k = 0;
  for (; k + kBlockBytes <= n; k += kBlockBytes) writeFullBlock(buf + k, blockStart(k, pass));
  writeBlock(buf + k, n - k, blockStart(k, pass));
  escapeMemory(buf);
}

std::uint64_t verifyPattern(const std::uint8_t* buf, std::size_t n, int pass) {
  std::uint64_t errors = 0;
  std::size_t k = 0;
  for (; k + kBlockBytes <= n; k += kBlockBytes) {
    if (blockDifference(buf + k, blockStart(k, pass)) != 0) {
      errors += countDifferences(buf + k, kBlockBytes, blockStart(k, pass));
    }
  }
  errors += countDifferences(buf + k, n - k, blockStart(k, pass));
  return errors;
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
