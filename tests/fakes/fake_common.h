#pragma once
// Shared bits of the stand-in programs the tests start as child processes. Test
// programs, not agent code: each fake is one small file built for Linux and for
// Windows, so the platform branches live here.

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include "platform/windows/unique_handle.h"
#else
#include <unistd.h>
#endif

namespace fake {

/// Arguments as UTF-8 texts, argv[0] included.
#ifdef _WIN32
inline std::string toUtf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}
inline std::vector<std::string> arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(toUtf8(argv[i]));
  return args;
}
#else
inline std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
#endif

/// Standard output and error pass bytes through unchanged (no CR LF translation).
inline void binaryStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

/// Writes and flushes at once, so texts written to both streams keep their order.
inline void write(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

/// One argument on one line: printable ASCII as is (a backslash doubled), every
/// other byte as \xNN, so blanks at the ends and control characters stay visible.
inline std::string escapeArgument(const std::string& arg) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (const char c : arg) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (b > 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

/// Writes a file whole (through a temporary name and a rename), so a reader that
/// polls for it never sees half of it.
inline bool writeFileAtomically(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) return false;
#ifdef _WIN32
  return MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(temp.c_str(), path.c_str()) == 0;
#endif
}

inline long currentProcessId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace fake
