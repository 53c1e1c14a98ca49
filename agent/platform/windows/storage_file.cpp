#include "platform/storage_file.h"

#include "base/aligned_buffer.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/win.h"

namespace velto::platform {

struct StorageFile::Handles {
  UniqueHandle file;      // read and write, through the file cache
  UniqueHandle uncached;  // read-only with FILE_FLAG_NO_BUFFERING, once bypassCacheForReads succeeded
};

namespace {

// Both handles share everything with each other; FILE_SHARE_DELETE because the file
// is marked delete-on-close, which every later open of it must allow.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

}  // namespace

StorageFile::StorageFile(std::filesystem::path path, std::unique_ptr<Handles> handles)
    : path_(std::move(path)), handles_(std::move(handles)) {}

Result<std::unique_ptr<StorageFile>> StorageFile::createNew(const std::filesystem::path& path) {
  // CREATE_NEW fails on anything already there. Delete-on-close removes the file even
  // if the process ends without running the destructor.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error(systemErrorText("create " + narrow(path.native()), GetLastError()));
  auto handles = std::make_unique<Handles>();
  handles->file = ownHandle(h);
  return std::unique_ptr<StorageFile>(new StorageFile(path, std::move(handles)));
}

StorageFile::~StorageFile() {
  handles_->uncached.reset();
  handles_->file.reset();
  DeleteFileW(path_.c_str());  // normally already gone with the last handle
}

Error StorageFile::setLength(std::uint64_t bytes) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
  if (!SetFileInformationByHandle(handles_->file.get(), FileEndOfFileInfo, &info, sizeof info))
    return Error(systemErrorText("set length", GetLastError()));
  return {};
}

Error StorageFile::writeAt(const void* data, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED o = at(offset);
    DWORD written = 0;
    if (!WriteFile(handles_->file.get(), p, chunk, &written, &o))
      return Error(systemErrorText("write at offset " + std::to_string(offset), GetLastError()));
    if (written == 0) return Error("write at offset " + std::to_string(offset) + ": nothing written");
    p += written;
    size -= written;
    offset += written;
  }
  return {};
}

Result<std::size_t> StorageFile::readAt(void* data, std::size_t size, std::uint64_t offset) {
  const HANDLE h = handles_->uncached ? handles_->uncached.get() : handles_->file.get();
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    OVERLAPPED o = at(offset + done);
    DWORD got = 0;
    if (!ReadFile(h, p + done, chunk, &got, &o)) {
      const DWORD err = GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return Error(systemErrorText("read at offset " + std::to_string(offset + done), err));
    }
    if (got == 0) break;  // end of file
    done += got;
  }
  return done;
}

Error StorageFile::flush() {
  if (!FlushFileBuffers(handles_->file.get())) return Error(systemErrorText("flush", GetLastError()));
  return {};
}

bool StorageFile::bypassCacheForReads() {
  if (handles_->uncached) return true;
  // A second handle to the same open file, without the cache manager: reads go to the
  // device in whole sectors.
  UniqueHandle h = ownHandle(ReOpenFile(handles_->file.get(), GENERIC_READ, kShareAll, FILE_FLAG_NO_BUFFERING));
  if (!h) return false;
  // A volume whose sectors are larger than the alignment refuses the first read.
  AlignedBuffer probe(kUncachedAlignment, kUncachedAlignment);
  OVERLAPPED o = at(0);
  DWORD got = 0;
  if (!probe.valid() || (!ReadFile(h.get(), probe.data(), static_cast<DWORD>(probe.size()), &got, &o) &&
                         GetLastError() != ERROR_HANDLE_EOF)) {
    return false;
  }
  handles_->uncached = std::move(h);
  return true;
}

}  // namespace velto::platform
