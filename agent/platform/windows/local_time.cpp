#include "platform/local_time.h"

#include <time.h>

namespace velto::platform {

LocalTime localTime(std::time_t when) {
  struct tm local {};
  struct tm utc {};
  localtime_s(&local, &when);
  gmtime_s(&utc, &when);
  // The offset is the difference of the two calendar readings of the same moment.
  utc.tm_isdst = local.tm_isdst;
  const long offset = static_cast<long>(std::difftime(_mkgmtime(&local), _mkgmtime(&utc)));
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset};
}

}  // namespace velto::platform
