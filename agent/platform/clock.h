#pragma once
// Time texts used in records: UTC RFC 3339 with whole seconds ("2026-03-01T09:15:02Z"),
// local RFC 3339 with the numeric offset ("2026-03-01T10:15:02+01:00", or Z at
// offset zero), and the log's local time of day ("10:15:02").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

using SystemTime = std::chrono::system_clock::time_point;

/// The current time as UTC RFC 3339 text.
std::string now();

std::string formatUtc(SystemTime t);
std::string formatLocalRfc3339(SystemTime t);
std::string formatLogTime(SystemTime t);

/// Parses RFC 3339 text with an optional fraction and a Z or ±hh:mm offset.
std::optional<SystemTime> parseRfc3339(std::string_view text);

/// Seconds as a double: whole seconds plus the remaining nanoseconds ÷ 1e9.
template <class Rep, class Period>
double toSeconds(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration<double>(d).count();
}

/// Whole milliseconds of a span, truncated toward zero.
template <class Rep, class Period>
std::int64_t wholeMillis(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace velto
