#pragma once
// A small seedable pseudo-random generator with one exactly specified algorithm, so a
// seed gives the same sequence on every platform, compiler and standard library
// (std::uniform_int_distribution does not: its algorithm differs between libraries).
// Not for secrets: use strongRandomBytes (core/random.h) for those.

#include <cstdint>

namespace velto {

/// SplitMix64: one step of the sequence that starts at `state`; advances `state`.
/// Used to expand a single seed into the generator's state.
constexpr std::uint64_t splitMix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

/// xoshiro256** 1.0 (Blackman and Vigna), its four state words filled from a seed by
/// SplitMix64.
class SeededRandom {
 public:
  explicit constexpr SeededRandom(std::uint64_t seed) {
    for (auto& word : s_) word = splitMix64(seed);
  }

  /// The next 64 random bits.
  constexpr std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  /// The next 32 random bits (the upper half of next(), the better half).
  constexpr std::uint32_t next32() { return static_cast<std::uint32_t>(next() >> 32); }

  /// A uniform draw from 0..bound-1 (bound > 0), without bias: Lemire's
  /// multiply-and-shift with rejection of the few low products that would favour some
  /// values ("Fast Random Integer Generation in an Interval", 2019).
  constexpr std::uint32_t below(std::uint32_t bound) {
    std::uint64_t m = static_cast<std::uint64_t>(next32()) * bound;
    auto low = static_cast<std::uint32_t>(m);
    if (low < bound) {
      const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;  // 2^32 mod bound
      while (low < threshold) {
        m = static_cast<std::uint64_t>(next32()) * bound;
        low = static_cast<std::uint32_t>(m);
      }
    }
    return static_cast<std::uint32_t>(m >> 32);
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4]{};
};

}  // namespace velto
