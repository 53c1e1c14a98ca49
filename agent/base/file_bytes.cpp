/*
 * Replaces a file's contents in one pass and turns a failed open or write into an Error naming the
 * path.
 */
#include "base/file_bytes.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/utf8.h"

namespace velto {

Error writeFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    const int code = errno;
    return Error("open " + pathToUtf8(path) + ": " + (code ? std::generic_category().message(code) : "cannot create file"));
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also catches an error that surfaces only now.
  out.close();
  if (!out) {
    const int code = errno;
    return Error("write " + pathToUtf8(path) + ": " + (code ? std::generic_category().message(code) : "write failed"));
  }
  return {};
}

}  // namespace velto
