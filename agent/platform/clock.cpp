#include "platform/clock.h"

#include <cstdio>

#include "platform/local_time.h"

namespace velto {
namespace {

using namespace std::chrono;

std::string formatFields(int year, int month, int day, int hour, int minute, int second) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

std::time_t toTimeT(SystemTime t) { return static_cast<std::time_t>(floor<seconds>(t).time_since_epoch().count()); }

bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string formatUtc(SystemTime t) {
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss hms(secs - day);
  return formatFields(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                      static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
                      static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())) +
         "Z";
}

std::string now() { return formatUtc(system_clock::now()); }

std::shared_ptr<const TimeSource> systemTimeSource() {
  class SystemClocks final : public TimeSource {
   public:
    SystemTime wallNow() const override { return system_clock::now(); }
    steady_clock::time_point steadyNow() const override { return steady_clock::now(); }
  };
  static const auto clocks = std::make_shared<const SystemClocks>();
  return clocks;
}

std::string formatLocalRfc3339(SystemTime t) {
  const platform::LocalTime lt = platform::localTime(toTimeT(t));
  std::string out = formatFields(lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second);
  if (lt.utcOffsetSeconds == 0) return out + "Z";
  const int minutesOff = static_cast<int>((lt.utcOffsetSeconds < 0 ? -lt.utcOffsetSeconds : lt.utcOffsetSeconds) / 60);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", lt.utcOffsetSeconds < 0 ? '-' : '+', minutesOff / 60 % 100, minutesOff % 60);
  return out + buf;
}

std::string formatLogTime(SystemTime t) {
  const platform::LocalTime lt = platform::localTime(toTimeT(t));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", lt.hour, lt.minute, lt.second);
  return buf;
}

std::optional<SystemTime> parseRfc3339(std::string_view text) {
  int y, mo, d, h, mi, s;
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  if (!digits(text, 0, 4, y) || !digits(text, 5, 2, mo) || !digits(text, 8, 2, d) || !digits(text, 11, 2, h) ||
      !digits(text, 14, 2, mi) || !digits(text, 17, 2, s))
    return std::nullopt;
  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    long long scale = 100000000, ns = 0;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      ns += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    fraction = nanoseconds(ns);
  }
  long offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (pos + 6 != text.size() || text[pos + 3] != ':' || !digits(text, pos + 1, 2, oh) ||
        !digits(text, pos + 4, 2, om))
      return std::nullopt;
    offset = (oh * 60L + om) * 60L * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const auto tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) - seconds(offset);
  return time_point_cast<system_clock::duration>(tp + fraction);
}

}  // namespace velto
