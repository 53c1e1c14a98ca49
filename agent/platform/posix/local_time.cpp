#include "platform/local_time.h"

#include <time.h>

namespace velto::platform {

LocalTime localTime(std::time_t when) {
  struct tm tm {};
  localtime_r(&when, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_gmtoff};
}

}  // namespace velto::platform
