#pragma once
// printf-style formatting into a std::string, for the preformatted values, messages
// and summaries that stages produce ("%.1f", "%.0f%%", "%d MB").

#include <string>

namespace velto {

#if defined(__MINGW32__)
#define VELTO_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__) || defined(__clang__)
#define VELTO_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VELTO_PRINTF_FORMAT(fmt, args)
#endif

/// The text that printf would print for `format` and the arguments; "" when the
/// format cannot be applied.
std::string formatText(const char* format, ...) VELTO_PRINTF_FORMAT(1, 2);

/// A count with its noun in the right number: "1 disk", "0 disks", "2 disks".
std::string countText(long long n, const char* one, const char* many);

}  // namespace velto
