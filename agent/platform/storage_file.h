#pragma once
// A file for measuring the drive that holds it: created new, written and read at
// explicit offsets, flushed to the device, read past the file cache, and deleted
// when its owner lets go of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/error.h"

namespace velto::platform {

/// Reads that bypass the file cache need the buffer address, the offset and the size
/// to be multiples of this (the largest sector size in common use).
inline constexpr std::size_t kUncachedAlignment = 4096;

class StorageFile {
 public:
  /// Creates `path` for reading and writing. Fails when anything already exists
  /// there (an existing file or link is never opened or followed). On POSIX systems
  /// only the owner may read it.
  static Result<std::unique_ptr<StorageFile>> createNew(const std::filesystem::path& path);

  /// Closes the file and deletes it.
  ~StorageFile();
  StorageFile(const StorageFile&) = delete;
  StorageFile& operator=(const StorageFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// Sets the file's length to `bytes` in one call; a new part reads as zeros.
  Error setLength(std::uint64_t bytes);

  /// Writes all `size` bytes at `offset` (no file position is used or moved).
  Error writeAt(const void* data, std::size_t size, std::uint64_t offset);

  /// Reads up to `size` bytes at `offset` and returns how many were read: fewer only
  /// at the end of the file, 0 at or past it. After bypassCacheForReads() succeeded,
  /// `data`, `size` and `offset` must be multiples of kUncachedAlignment.
  Result<std::size_t> readAt(void* data, std::size_t size, std::uint64_t offset);

  /// Writes the file's data and length through to the device (fsync,
  /// FlushFileBuffers).
  Error flush();

  /// Makes later readAt calls bypass the file cache (O_DIRECT on Linux,
  /// FILE_FLAG_NO_BUFFERING on Windows, through a second read-only handle), so data
  /// just written is read from the device rather than from memory. Returns false
  /// when the file system refuses uncached reads: they then stay buffered, after the
  /// file's cached pages were dropped where the system allows it (posix_fadvise), and
  /// may still be served from memory. Call it after flush().
  bool bypassCacheForReads();


 private:
  struct Handles;  // the system's handles, defined by each platform
  StorageFile(std::filesystem::path path, std::unique_ptr<Handles> handles);
  std::filesystem::path path_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace velto::platform
