#pragma once
// The memory workload: a byte pattern written into one large buffer and verified,
// and a dependent-load walk through a shuffled 4 MiB table for the access latency.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"

namespace velto {

/// The pattern byte of pass `pass` at byte index k: (31 × k + 17 × pass + 7) mod 256.
/// It repeats every 256 bytes.
constexpr std::uint8_t patternByte(std::uint64_t k, int pass) {
  return static_cast<std::uint8_t>(31 * k + 17 * static_cast<std::uint64_t>(pass) + 7);
}

/// One contiguous byte buffer whose pages are all committed when it is made (each
/// page is touched once), so the first pass over it measures memory, not page faults.
class TestBuffer {
 public:
  /// A buffer of `bytes` bytes; an error when the memory cannot be had.
  static Result<std::unique_ptr<TestBuffer>> allocate(std::size_t bytes);
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  TestBuffer(std::unique_ptr<std::uint8_t[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

/// Stores the pattern of `pass` at every index of buf[0..n), in ascending order.
void writePattern(std::uint8_t* buf, std::size_t n, int pass);

/// Reads buf[0..n) in ascending order and returns how many bytes differ from the
/// pattern of `pass`.
std::uint64_t verifyPattern(const std::uint8_t* buf, std::size_t n, int pass);

/// Entries of the chain table: 2^20 indices of 4 bytes, 4 MiB.
inline constexpr std::uint32_t kChainEntries = 1u << 20;

/// The chain table: 0..kChainEntries-1 shuffled by Fisher–Yates with SeededRandom
/// (core/seeded_random.h) seeded with `seed`; the same permutation on every platform.
std::vector<std::uint32_t> shuffledChain(std::uint64_t seed);

/// Follows the chain from index 0 for `steps` dependent loads (index = table[index])
/// and returns the index reached. Every load is made, whatever the caller does with
/// the result.
std::uint32_t walkChain(const std::uint32_t* table, std::uint64_t steps);

}  // namespace velto
