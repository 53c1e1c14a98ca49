#include "stages/storage_workload.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/aligned_buffer.h"
#include "base/random.h"
#include "base/seeded_random.h"
#include "base/text_format.h"
#include "base/vector_kernels.h"
#include "platform/clock.h"
#include "platform/storage_file.h"
#include "stages/read_ahead.h"

namespace velto {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kProgressStep = 16 * 1024 * 1024;  // sequential progress every 16 MiB

// storagePatternByte steps by 13 from one byte to the next: a byte sequence the
// vector kernels fill directly.
constexpr std::uint8_t kStoragePatternStep = 13;
static_assert(static_cast<std::uint8_t>(storagePatternByte(1) - storagePatternByte(0)) == kStoragePatternStep);
static_assert(static_cast<std::uint8_t>(storagePatternByte(256) - storagePatternByte(255)) == kStoragePatternStep);

// An unguessable name, so nobody can place a file or link there first.
Result<std::filesystem::path> newTestFilePath(const std::filesystem::path& dir) {
  std::optional<std::string> name = randomHexFileName("velto-pc-benchmark-", ".bin");
  if (!name) return Error("no random source for the test file name");
  return dir / *name;
}

// Random offsets only need to be uniform, not secret or repeatable.
SeededRandom offsetSource() {
  std::uint64_t seed = 0;
  if (!strongRandomBytes(&seed, sizeof seed))
    seed = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
  return SeededRandom(seed);
}

double perSecond(double amount, Clock::duration elapsed) {
  const double seconds = toSeconds(elapsed);
  return seconds > 0 ? amount / seconds : 0;
}

// Times a run of random transfers in ten equal batches (fewer when there are fewer
// than ten transfers); reading the clock once per batch costs the run nothing.
class BatchClock {
 public:
  explicit BatchClock(int transfers) : size_(std::max(1, transfers / 10)), start_(Clock::now()) {}
  void transferDone(int index, std::vector<double>& ratesOut) {
    if ((index + 1) % size_ != 0) return;
    const auto now = Clock::now();
    ratesOut.push_back(perSecond(size_, now - start_));
    start_ = now;
  }

 private:
  int size_;
  Clock::time_point start_;
};

}  // namespace

Result<StorageRates> runStorageBenchmark(const ContextPtr& ctx, const std::filesystem::path& dir, std::int64_t sizeMB,
                                         const StorageCounts& counts, const StorageReporter& reporter) {
  const auto report = [&](std::int64_t percent, const std::string& message) {
    if (reporter.progress) reporter.progress(percent, message);
  };
  if (sizeMB < 1) return Error("storage test file: size must be at least 1 MB");
  const auto mb = static_cast<long long>(sizeMB);
  const std::uint64_t n = static_cast<std::uint64_t>(sizeMB) * kStorageChunk;

  auto path = newTestFilePath(dir);
  if (path.error()) return path.error();
  auto created = platform::StorageFile::createNew(path.value());
  if (created.error()) return created.error().wrap("storage test file");
  const std::unique_ptr<platform::StorageFile> file = std::move(created.value());  // deletes the file on every return
  if (Error err = file->setLength(n)) return err.wrap("storage test file");

  // The pattern and the random transfers' buffer, aligned for uncached I/O; the
  // sequential read brings its own two.
  AlignedBuffer pattern(kStorageChunk, platform::kUncachedAlignment);
  AlignedBuffer readBack(kStorageChunk, platform::kUncachedAlignment);
  if (!pattern.valid() || !readBack.valid()) return Error("storage buffers: out of memory");
  const VectorKernels& kernels = activeVectorKernels();
  kernels.fillSequence(pattern.data(), kStorageChunk, storagePatternByte(0), kStoragePatternStep);

  StorageRates rates;
  report(3, formatText("Writing %lld MB sequential test file", mb));
  const auto writeStart = Clock::now();
  for (std::uint64_t off = 0; off < n; off += kStorageChunk) {
    if (ctx->done()) return ctx->err();
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kStorageChunk, n - off));
    if (Error err = file->writeAt(pattern.data(), len, off)) return err.wrap("storage sequential write");
    if (off % kProgressStep == 0) {
      report(3 + static_cast<std::int64_t>(off * 28 / n),
             formatText("Sequential write \u00b7 %lld/%lld MB", static_cast<long long>(off / kStorageChunk), mb));
    }
    if (reporter.chunkWritten) reporter.chunkWritten(*file, off);
  }
  if (Error err = file->flush()) return err.wrap("storage sequential write");
  rates.writeMBps = perSecond(static_cast<double>(sizeMB), Clock::now() - writeStart);
  if (reporter.sample) reporter.sample(rates.writeMBps);

  // Data just written sits in the file cache; reading it from there would measure
  // memory. Read past the cache where the file system allows it.
  rates.cacheBypassed = file->bypassCacheForReads();

  report(35, "Reading the file back and verifying every chunk");
  const auto readStart = Clock::now();
  ReadAhead reader(*file, n, kStorageChunk);
  if (!reader.valid()) return Error("storage buffers: out of memory");
  for (std::uint64_t off = 0; off < n; off += kStorageChunk) {
    if (ctx->done()) return ctx->err();
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kStorageChunk, n - off));
    const ReadAhead::Chunk got = reader.next();
    if (got.got.error()) return got.got.error().wrap("storage sequential read");
    // End of file ends the read without an error, but bytes that did not come back
    // cannot match; an old chunk left in the buffer must not pass for them.
    if (got.got.value() != len || kernels.firstDifference(got.data, pattern.data(), len) != len) {
      return Error(formatText("storage read-back mismatch at offset %lld", static_cast<long long>(off)));
    }
    if (off % kProgressStep == 0) {
      report(35 + static_cast<std::int64_t>(off * 28 / n),
             formatText("Sequential read \u00b7 %lld/%lld MB", static_cast<long long>(off / kStorageChunk), mb));
    }
  }
  rates.readMBps = perSecond(static_cast<double>(sizeMB), Clock::now() - readStart);
  if (reporter.sample) reporter.sample(rates.readMBps);

  SeededRandom rng = offsetSource();
  const auto blocks = static_cast<std::uint32_t>(n / kStorageBlock);

  report(68, "Random 4K reads");
  const auto randomReadStart = Clock::now();
  BatchClock readBatches(counts.randomReads);
  for (int i = 0; i < counts.randomReads; ++i) {
    const std::uint64_t off = static_cast<std::uint64_t>(rng.below(blocks)) * kStorageBlock;
    if (auto got = file->readAt(readBack.data(), kStorageBlock, off); got.error())
      return got.error().wrap("storage random read");
    readBatches.transferDone(i, rates.randomReadBatchIops);
  }
  rates.randomReadIops = perSecond(counts.randomReads, Clock::now() - randomReadStart);

  report(82, "Random 4K writes");
  const auto randomWriteStart = Clock::now();
  BatchClock writeBatches(counts.randomWrites);
  for (int i = 0; i < counts.randomWrites; ++i) {
    const std::uint64_t off = static_cast<std::uint64_t>(rng.below(blocks)) * kStorageBlock;
    if (Error err = file->writeAt(pattern.data(), kStorageBlock, off)) return err.wrap("storage random write");
    writeBatches.transferDone(i, rates.randomWriteBatchIops);
  }
  if (Error err = file->flush()) return err.wrap("storage random write");
  rates.randomWriteIops = perSecond(counts.randomWrites, Clock::now() - randomWriteStart);
  return rates;
}

}  // namespace velto
