#include "platform/clock.h"

#include <gtest/gtest.h>

#include <regex>

namespace velto {
namespace {

using namespace std::chrono;

TEST(Clock, UtcTextHasWholeSecondsAndZ) {
  const SystemTime t = sys_days{year{2026} / March / 1} + hours(9) + minutes(15) + seconds(2) + milliseconds(999);
  EXPECT_EQ(formatUtc(t), "2026-03-01T09:15:02Z");
  EXPECT_TRUE(std::regex_match(now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(Clock, LocalTextsHaveOffsetAndTimeOfDay) {
  const std::string local = formatLocalRfc3339(system_clock::now());
  EXPECT_TRUE(std::regex_match(local, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))) << local;
  EXPECT_TRUE(std::regex_match(formatLogTime(system_clock::now()), std::regex(R"(\d\d:\d\d:\d\d)")));
  // The local text names the same moment as the UTC one.
  const SystemTime t = floor<seconds>(system_clock::now());
  EXPECT_EQ(parseRfc3339(formatLocalRfc3339(t)), t);
}

TEST(Clock, ParsesRfc3339) {
  const SystemTime base = sys_days{year{2026} / March / 1} + hours(9) + minutes(15) + seconds(2);
  EXPECT_EQ(parseRfc3339("2026-03-01T09:15:02Z"), base);
  EXPECT_EQ(parseRfc3339("2026-03-01T10:15:02+01:00"), base);
  EXPECT_EQ(parseRfc3339("2026-03-01T09:15:02.5Z"), base + milliseconds(500));
  for (const char* bad : {"", "2026-03-01", "2026-03-01T09:15:02", "2026-13-01T09:15:02Z", "2026-03-01T09:15:02+0100"})
    EXPECT_FALSE(parseRfc3339(bad)) << bad;
}

}  // namespace
}  // namespace velto
