// Every kernel path this processor supports, against one case table: lengths around
// the 32- and 64-byte vector widths and the 4 KiB verification block, starts that are
// and are not aligned to the vector width, and a changed byte at the first, a middle
// and the last index. The expected bytes come from the formula first + step × k
// (mod 256) computed here, not from a kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/vector_kernels.h"

namespace velto {
namespace {

constexpr std::size_t kLengths[] = {0, 1, 2, 31, 32, 33, 63, 64, 65, 127, 129, 4095, 4096, 4097, 3 * 4096 + 100, 5 * 4096 + 17};
// Byte offsets of the start from a 64-byte boundary.
constexpr std::size_t kStarts[] = {0, 1, 31, 37};

struct Sequence {
  std::uint8_t first;
  std::uint8_t step;
};
// The memory stage's passes 0 and 2 (31 × k + 17 × pass + 7) and the storage chunk
// (13 × k + 11).
constexpr Sequence kSequences[] = {{7, 31}, {41, 31}, {11, 13}};

std::uint8_t expectedByte(const Sequence& s, std::size_t k) {
  return static_cast<std::uint8_t>((s.first + s.step * (k % 256)) % 256);
}

std::string pathsText() {
  std::string text;
  for (VectorPath p : supportedVectorPaths()) text += std::string(text.empty() ? "" : ", ") + vectorPathName(p);
  return text;
}

// A byte range at a chosen distance from a 64-byte boundary, with guard bytes around.
class Window {
 public:
  static constexpr std::uint8_t kGuard = 0xA5;
  Window(std::size_t start, std::size_t n) : storage_(n + 256, kGuard), n_(n) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    offset_ = (64 - address % 64) % 64 + 64 + start;
  }
  std::uint8_t* data() { return storage_.data() + offset_; }
  // Whether every byte outside the range still holds the guard value.
  bool guardsIntact() const {
    for (std::size_t k = 0; k < storage_.size(); ++k) {
      if ((k < offset_ || k >= offset_ + n_) && storage_[k] != kGuard) return false;
    }
    return true;
  }

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t n_;
  std::size_t offset_ = 0;
};

std::vector<std::size_t> changedIndexes(std::size_t n) {
  if (n == 0) return {};
  return {0, n / 2, n - 1};
}

TEST(VectorKernels, ActivePathIsTheWidestSupported) {
  const std::vector<VectorPath> paths = supportedVectorPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), VectorPath::baseline);
  EXPECT_EQ(activeVectorPath(), paths.back());
  EXPECT_EQ(&activeVectorKernels(), &vectorKernels(activeVectorPath()));
  EXPECT_STREQ(vectorPathName(VectorPath::baseline), "baseline");
  EXPECT_STREQ(vectorPathName(VectorPath::avx2), "avx2");
  EXPECT_STREQ(vectorPathName(VectorPath::avx512bw), "avx512bw");
  // Which paths the other kernel tests ran on this machine.
  std::printf("kernel paths tested here: %s\n", pathsText().c_str());
}

TEST(VectorKernels, FillWritesEveryByteOfTheSequenceAndNothingElse) {
  for (VectorPath path : supportedVectorPaths()) {
    const VectorKernels& kernels = vectorKernels(path);
    for (const Sequence& s : kSequences) {
      for (std::size_t start : kStarts) {
        for (std::size_t n : kLengths) {
          SCOPED_TRACE(std::string(vectorPathName(path)) + " step " + std::to_string(s.step) + " start " +
                       std::to_string(start) + " length " + std::to_string(n));
          Window w(start, n);
          kernels.fillSequence(w.data(), n, s.first, s.step);
          for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(w.data()[k], expectedByte(s, k)) << k;
          EXPECT_TRUE(w.guardsIntact());
        }
      }
    }
  }
}

TEST(VectorKernels, CountFindsEveryChangedByteAtItsIndex) {
  for (VectorPath path : supportedVectorPaths()) {
    const VectorKernels& kernels = vectorKernels(path);
    for (const Sequence& s : kSequences) {
      for (std::size_t start : kStarts) {
        for (std::size_t n : kLengths) {
          SCOPED_TRACE(std::string(vectorPathName(path)) + " step " + std::to_string(s.step) + " start " +
                       std::to_string(start) + " length " + std::to_string(n));
          Window w(start, n);
          std::uint8_t* buf = w.data();
          for (std::size_t k = 0; k < n; ++k) buf[k] = expectedByte(s, k);
          ASSERT_EQ(kernels.countSequenceDifferences(buf, n, s.first, s.step), 0u);
          // A sequence with another first byte differs at every index.
          EXPECT_EQ(kernels.countSequenceDifferences(buf, n, static_cast<std::uint8_t>(s.first + 1), s.step), n);

          for (std::size_t at : changedIndexes(n)) {
            buf[at] ^= 0x01;
            EXPECT_EQ(kernels.countSequenceDifferences(buf, n, s.first, s.step), 1u) << "changed at " << at;
            // The change is at `at`: not before it, and found from there on whatever
            // the alignment of the range's start.
            EXPECT_EQ(kernels.countSequenceDifferences(buf, at, s.first, s.step), 0u) << "changed at " << at;
            EXPECT_EQ(kernels.countSequenceDifferences(buf, at + 1, s.first, s.step), 1u) << "changed at " << at;
            EXPECT_EQ(kernels.countSequenceDifferences(buf + at, n - at, expectedByte(s, at), s.step), 1u)
                << "changed at " << at;
            buf[at] ^= 0x01;
          }
          std::uint64_t changed = 0;
          for (std::size_t at : changedIndexes(n)) {
            if (buf[at] == expectedByte(s, at)) ++changed;  // n/2 may be 0 or n-1
            buf[at] = static_cast<std::uint8_t>(expectedByte(s, at) ^ 0x80);
          }
          EXPECT_EQ(kernels.countSequenceDifferences(buf, n, s.first, s.step), changed);
        }
      }
    }
  }
}

TEST(VectorKernels, FirstDifferenceIsTheLowestChangedIndex) {
  for (VectorPath path : supportedVectorPaths()) {
    const VectorKernels& kernels = vectorKernels(path);
    for (std::size_t start : kStarts) {
      for (std::size_t n : kLengths) {
        SCOPED_TRACE(std::string(vectorPathName(path)) + " start " + std::to_string(start) + " length " +
                     std::to_string(n));
        Window a(0, n);
        Window b(start, n);
        for (std::size_t k = 0; k < n; ++k) a.data()[k] = b.data()[k] = expectedByte(kSequences[2], k);
        ASSERT_EQ(kernels.firstDifference(a.data(), b.data(), n), n);
        for (std::size_t at : changedIndexes(n)) {
          b.data()[at] ^= 0x40;
          EXPECT_EQ(kernels.firstDifference(a.data(), b.data(), n), at);
          EXPECT_EQ(kernels.firstDifference(b.data(), a.data(), n), at);
          b.data()[n - 1] ^= 0x02;  // a later change does not hide an earlier one
          EXPECT_EQ(kernels.firstDifference(a.data(), b.data(), n), at);
          b.data()[n - 1] ^= 0x02;
          b.data()[at] ^= 0x40;
        }
        EXPECT_EQ(kernels.firstDifference(a.data(), b.data(), n), n);
      }
    }
  }
}

}  // namespace
}  // namespace velto
