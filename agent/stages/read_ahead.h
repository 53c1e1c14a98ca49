#pragma once
// Sequential chunk reads one chunk ahead of the caller: a worker thread reads chunk
// k + 1 into one buffer while the caller checks chunk k in the other, so the time
// spent comparing overlaps the device's time and the measured rate is the device's.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/aligned_buffer.h"
#include "base/error.h"
#include "platform/storage_file.h"

namespace velto {

class ReadAhead {
 public:
  /// Starts reading `file` from offset 0 to `size` in chunks of `chunk` bytes (the
  /// last one may be shorter). `chunk` must suit the file's read mode (a multiple of
  /// kUncachedAlignment after bypassCacheForReads). Check valid() before use.
  ReadAhead(platform::StorageFile& file, std::uint64_t size, std::size_t chunk);
  /// Stops the worker after the read in flight, if any.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// False when the two buffers could not be had.
  bool valid() const { return buffers_[0].valid() && buffers_[1].valid(); }

  struct Chunk {
    const std::uint8_t* data = nullptr;  // valid until the next call to next()
    Result<std::size_t> got;             // bytes read, or the read's error
  };
  /// Waits for the next chunk in order and hands the previous one's buffer back to
  /// the worker. Call it at most once per chunk of the file.
  Chunk next();

 private:
  void work();

  platform::StorageFile& file_;
  const std::uint64_t size_;
  const std::size_t chunk_;
  const std::uint64_t count_;
  AlignedBuffer buffers_[2];
  Result<std::size_t> results_[2];

  std::mutex mu_;
  std::condition_variable changed_;
  std::uint64_t released_ = 0;  // chunks below this index are done with by the caller
  std::uint64_t ready_ = 0;     // chunks below this index have been read
  std::uint64_t taken_ = 0;     // chunks handed to the caller
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace velto
