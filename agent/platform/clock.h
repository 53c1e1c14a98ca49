#pragma once
// Time texts used in records: UTC RFC 3339 with whole seconds ("2026-03-01T09:15:02Z"),
// local RFC 3339 with the numeric offset ("2026-03-01T10:15:02+01:00", or Z at
// offset zero), and the log's local time of day ("10:15:02").

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

using SystemTime = std::chrono::system_clock::time_point;

/// The current time as UTC RFC 3339 text.
std::string now();

/// Where the App reads the time: the wall clock for the times its records carry, the
/// steady clock for the durations it measures. A test gives a fixed one, so that a
/// whole report can be compared with a stored document.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual SystemTime wallNow() const = 0;
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
};

/// The system's clocks.
std::shared_ptr<const TimeSource> systemTimeSource();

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
