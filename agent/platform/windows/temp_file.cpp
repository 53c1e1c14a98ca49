#include "platform/temp_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/win.h"

namespace velto::platform {
namespace {

Error fileError(const char* op, const std::filesystem::path& path, DWORD code) {
  return Error(systemErrorText(std::string(op) + " " + pathToUtf8(path), code));
}

}  // namespace

struct NewFile::Handle {
  UniqueHandle h;
};

NewFile::NewFile() = default;
NewFile::NewFile(NewFile&& other) noexcept = default;
NewFile& NewFile::operator=(NewFile&& other) noexcept = default;
NewFile::~NewFile() = default;

Result<NewFile> NewFile::create(const std::filesystem::path& path) {
  // CREATE_NEW fails when anything, a link included, already has the name; no
  // sharing keeps every other opener out while the file is being written.
  UniqueHandle h =
      ownHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fileError("open", path, GetLastError());
  NewFile file;
  file.path_ = path;
  file.handle_ = std::make_unique<Handle>(Handle{std::move(h)});
  return file;
}

Error NewFile::write(std::string_view bytes) {
  if (!handle_) return fileError("write", path_, ERROR_INVALID_HANDLE);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(handle_->h.get(), bytes.data(), chunk, &written, nullptr))
      return fileError("write", path_, GetLastError());
    if (written == 0) return fileError("write", path_, ERROR_WRITE_FAULT);
    bytes.remove_prefix(written);
  }
  return {};
}

Error NewFile::close() {
  if (!handle_) return fileError("close", path_, ERROR_INVALID_HANDLE);
  const HANDLE h = std::exchange(handle_, nullptr)->h.release();
  if (!CloseHandle(h)) return fileError("close", path_, GetLastError());
  return {};
}

struct PinnedFile::Handle {
  UniqueHandle h;
};

PinnedFile::PinnedFile() = default;
PinnedFile::PinnedFile(PinnedFile&& other) noexcept = default;
PinnedFile& PinnedFile::operator=(PinnedFile&& other) noexcept = default;
PinnedFile::~PinnedFile() = default;

Result<PinnedFile> PinnedFile::open(const std::filesystem::path& path, std::string_view expected) {
  // Sharing reading only: writers, renames and deletes are refused while the handle
  // is open, and CreateProcess (which opens the image for reading and executing)
  // still works. A link is opened as itself rather than followed, and refused below.
  UniqueHandle owned = ownHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!owned) return fileError("open", path, GetLastError());
  const HANDLE h = owned.get();
  PinnedFile pin;
  pin.handle_ = std::make_unique<Handle>(Handle{std::move(owned)});

  const Error changed(pathToUtf8(path) + " changed after it was written");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fileError("open", path, GetLastError());
  const ULONGLONG size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      size != expected.size())
    return changed;
  char buf[65536];
  std::size_t at = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return fileError("read", path, GetLastError());
    if (n == 0) break;
    if (at + n > expected.size() || std::memcmp(buf, expected.data() + at, n) != 0) return changed;
    at += n;
  }
  if (at != expected.size()) return changed;
  return pin;
}

Error removeFile(const std::filesystem::path& path) {
  using namespace std::chrono_literals;
  // The image of a process that has just ended, or a scanner looking at a new
  // program, can hold the file for a moment after the process is gone.
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    if (DeleteFileW(path.c_str())) return {};
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    const bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (!busy || std::chrono::steady_clock::now() >= giveUp) return fileError("remove", path, code);
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace velto::platform
