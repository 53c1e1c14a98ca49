#pragma once
// Local calendar time. The one place that asks the operating system for the
// time zone, so the portable code needs no C library extensions.

#include <ctime>

namespace velto::platform {

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  long utcOffsetSeconds = 0;  // local time minus UTC
};

/// The local calendar time of a moment given in seconds since 1970 UTC.
LocalTime localTime(std::time_t when);

}  // namespace velto::platform
