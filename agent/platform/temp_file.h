#pragma once
// Files the agent creates for one use and removes again (the GPU program it writes
// out and starts). A file is created exclusively, so an existing file or a link
// planted under the same name is never opened, and only this user may use it.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace velto::platform {

/// A file that this call created, open for writing; closed on destruction.
class NewFile {
 public:
  NewFile();
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  /// Creates `path`, which must not exist yet: O_CREAT|O_EXCL with mode 0700 on POSIX
  /// (never through a symbolic link), CREATE_NEW without sharing on Windows.
  /// Error: "open <path>: <reason>" ("file exists" when the name is taken).
  static Result<NewFile> create(const std::filesystem::path& path);

  /// Writes all of `bytes`. Error: "write <path>: <reason>".
  Error write(std::string_view bytes);
  /// Closes the file; afterwards only the destructor may be called. Error:
  /// "close <path>: <reason>" (the file is closed all the same).
  Error close();

 private:
  struct Handle;  // the platform's owned descriptor or HANDLE
  std::filesystem::path path_;
  std::unique_ptr<Handle> handle_;  // empty once closed
};

/// A file held open for reading so that it cannot change before a program is started
/// from it. On Windows the handle shares reading only, so while it lives nobody can
/// write, rename or delete the file, while a process can still be started from it.
/// On POSIX it holds an open descriptor, which protects nothing by itself; there the
/// file's folder (a sticky temporary folder) keeps other users out.
class PinnedFile {
 public:
  PinnedFile();
  PinnedFile(PinnedFile&& other) noexcept;
  PinnedFile& operator=(PinnedFile&& other) noexcept;
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;
  ~PinnedFile();

  /// Opens `path` and checks that it holds exactly `expected`, which proves that the
  /// file was not replaced between writing and pinning. Errors: "open <path>: ...",
  /// "read <path>: ...", "<path> changed after it was written".
  static Result<PinnedFile> open(const std::filesystem::path& path, std::string_view expected);

 private:
  struct Handle;  // the platform's owned descriptor or HANDLE
  std::unique_ptr<Handle> handle_;
};

/// Deletes a file; no error when it does not exist. On Windows a file that is still
/// held for a short while by a process that has just ended (its executable image) or
/// by a scanner is retried for up to 10 seconds. Error: "remove <path>: <reason>".
Error removeFile(const std::filesystem::path& path);

/// Removes a file when the scope ends, on every way out.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() { (void)removeFile(path_); }  // nobody is left to tell of a failure

 private:
  std::filesystem::path path_;
};

}  // namespace velto::platform
