#include "platform/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/utf8.h"
#include "platform/posix/errno_text.h"
#include "platform/posix/unique_fd.h"

namespace velto::platform {
namespace {

Error fileError(const char* op, const std::filesystem::path& path, int err) {
  return Error(std::string(op) + " " + pathToUtf8(path) + ": " + errnoText(err));
}

}  // namespace

struct NewFile::Handle {
  UniqueFd fd;
};

NewFile::NewFile() = default;
NewFile::NewFile(NewFile&& other) noexcept = default;
NewFile& NewFile::operator=(NewFile&& other) noexcept = default;
NewFile::~NewFile() = default;

Result<NewFile> NewFile::create(const std::filesystem::path& path) {
  // O_EXCL also refuses a symbolic link of that name, wherever it points.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return fileError("open", path, errno);
  NewFile file;
  file.path_ = path;
  file.handle_ = std::make_unique<Handle>(Handle{UniqueFd(fd)});
  return file;
}

Error NewFile::write(std::string_view bytes) {
  if (!handle_) return fileError("write", path_, EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(handle_->fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fileError("write", path_, n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error NewFile::close() {
  if (!handle_) return fileError("close", path_, EBADF);
  const int fd = std::exchange(handle_, nullptr)->fd.release();
  // Linux closes the descriptor even when close reports an error, so it is not retried.
  if (::close(fd) != 0) return fileError("close", path_, errno);
  return {};
}

struct PinnedFile::Handle {
  UniqueFd fd;
};

PinnedFile::PinnedFile() = default;
PinnedFile::PinnedFile(PinnedFile&& other) noexcept = default;
PinnedFile& PinnedFile::operator=(PinnedFile&& other) noexcept = default;
PinnedFile::~PinnedFile() = default;

Result<PinnedFile> PinnedFile::open(const std::filesystem::path& path, std::string_view expected) {
  PinnedFile pin;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  pin.handle_ = std::make_unique<Handle>(Handle{UniqueFd(fd)});
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fileError("open", path, errno);
  const Error changed(pathToUtf8(path) + " changed after it was written");
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || static_cast<std::size_t>(st.st_size) != expected.size())
    return changed;
  char buf[65536];
  std::size_t at = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError("read", path, errno);
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (at + got > expected.size() || std::memcmp(buf, expected.data() + at, got) != 0) return changed;
    at += got;
  }
  if (at != expected.size()) return changed;
  return pin;
}

Error removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fileError("remove", path, errno);
  return {};
}

}  // namespace velto::platform
