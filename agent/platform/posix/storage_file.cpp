#include "platform/storage_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/aligned_buffer.h"
#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"

namespace velto::platform {

struct StorageFile::Handles {
  UniqueFd fd;        // read and write, through the file cache
  UniqueFd uncached;  // read-only with O_DIRECT, once bypassCacheForReads succeeded
};

namespace {

Error osError(const std::string& what, int err) { return Error(what + ": " + errnoText(err)); }

}  // namespace

StorageFile::StorageFile(std::filesystem::path path, std::unique_ptr<Handles> handles)
    : path_(std::move(path)), handles_(std::move(handles)) {}

Result<std::unique_ptr<StorageFile>> StorageFile::createNew(const std::filesystem::path& path) {
  // O_EXCL with O_CREAT fails on anything already there, a symbolic link included.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return osError("create " + path.string(), errno);
  auto handles = std::make_unique<Handles>();
  handles->fd.reset(fd);
  return std::unique_ptr<StorageFile>(new StorageFile(path, std::move(handles)));
}

StorageFile::~StorageFile() {
  handles_->uncached.reset();
  handles_->fd.reset();
  ::unlink(path_.c_str());
}

Error StorageFile::setLength(std::uint64_t bytes) {
  if (::ftruncate(handles_->fd.get(), static_cast<off_t>(bytes)) != 0) return osError("set length", errno);
  return {};
}

Error StorageFile::writeAt(const void* data, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(handles_->fd.get(), p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write at offset " + std::to_string(offset), errno);
    }
    if (n == 0) return Error("write at offset " + std::to_string(offset) + ": nothing written");
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<std::size_t> StorageFile::readAt(void* data, std::size_t size, std::uint64_t offset) {
  const int fd = handles_->uncached ? handles_->uncached.get() : handles_->fd.get();
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read at offset " + std::to_string(offset + done), errno);
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Error StorageFile::flush() {
  if (::fsync(handles_->fd.get()) != 0) return osError("flush", errno);
  return {};
}

bool StorageFile::bypassCacheForReads() {
  if (handles_->uncached) return true;
#ifdef O_DIRECT
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOFOLLOW));
  if (fd) {
    // The second handle must reach the very file this object created.
    struct stat mine {}, other {};
    bool usable = ::fstat(handles_->fd.get(), &mine) == 0 && ::fstat(fd.get(), &other) == 0 && mine.st_dev == other.st_dev &&
                  mine.st_ino == other.st_ino;
    // Some file systems accept O_DIRECT at open and refuse it at the first read.
    if (usable) {
      AlignedBuffer probe(kUncachedAlignment, kUncachedAlignment);
      usable = probe.valid() && ::pread(fd.get(), probe.data(), probe.size(), 0) >= 0;
    }
    if (usable) {
      handles_->uncached = std::move(fd);
      return true;
    }
  }
#endif
  // Buffered reads it is: at least make them start cold where the kernel lets us.
#ifdef POSIX_FADV_DONTNEED
  ::posix_fadvise(handles_->fd.get(), 0, 0, POSIX_FADV_DONTNEED);
#endif
  return false;
}

}  // namespace velto::platform
