#pragma once
// The storage workload: a temporary file written sequentially and flushed, read back
// past the file cache and verified, then random 4 KiB reads and writes inside it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/tuning.h"
#include "platform/storage_file.h"

namespace velto {

/// Sequential transfers move one chunk of 1 MiB.
inline constexpr std::size_t kStorageChunk = 1024 * 1024;
/// Random transfers move 4 KiB at 4 KiB-aligned offsets.
inline constexpr std::size_t kStorageBlock = 4096;

/// The byte at index k of the pattern chunk: (13 × k + 11) mod 256.
constexpr std::uint8_t storagePatternByte(std::size_t k) { return static_cast<std::uint8_t>(13 * k + 11); }

/// What the workload tells its caller while it runs; every member may be empty.
struct StorageReporter {
  std::function<void(std::int64_t percent, const std::string& message)> progress;
  std::function<void(double mbPerSecond)> sample;  // after the sequential write and after the read
  // Tests: called after each sequential chunk is written, with the open test file.
  StorageChunkHook chunkWritten;
};

/// The rates measured on one test file.
struct StorageRates {
  double writeMBps = 0;       // sequential, including the flush
  double readMBps = 0;        // sequential, with every chunk verified
  double randomReadIops = 0;
  double randomWriteIops = 0;  // including the flush
  bool cacheBypassed = false;  // the reads came from the device, not the file cache
  // The same random transfers timed in ten equal batches (the writes' final flush is
  // not in any batch), to tell how steady the device was.
  std::vector<double> randomReadBatchIops = {};
  std::vector<double> randomWriteBatchIops = {};
};

/// Creates "velto-pc-benchmark-<32 random hex digits>.bin" in `dir`, sizes it to
/// `sizeMB` MiB in one call, writes the pattern chunk over all of it and flushes,
/// reads it back chunk by chunk (past the file cache where the file system allows)
/// and compares every byte, then makes the random reads and the random writes with a
/// final flush. The file is closed and deleted on every way out. Errors: the file
/// cannot be created or sized, a write, read or flush fails (end of file is not a
/// failure), "storage read-back mismatch at offset N", or the context's error when it
/// ended before a sequential chunk.
Result<StorageRates> runStorageBenchmark(const ContextPtr& ctx, const std::filesystem::path& dir, std::int64_t sizeMB,
                                         const StorageCounts& counts, const StorageReporter& reporter);

}  // namespace velto
