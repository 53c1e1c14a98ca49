// Reading hot fix dates as Windows writes them: in the culture's short date pattern
// first, then as the invariant culture reads dates. The patterns are .NET's
// ShortDatePattern of each culture (en-US, de-DE, fr-FR, en-GB, ja-JP, nl-NL, pl-PL,
// hu-HU, cs-CZ, ko-KR).
#include "probes/hot_fixes.h"

#include <gtest/gtest.h>

#include "probes/powershell.h"
#include "probes/windows_collectors.h"

namespace velto {
namespace {

TEST(HotFixDates, ReadInTheCulturesPatternThenTheInvariantOne) {
  const struct {
    const char* text;
    const char* pattern;
    std::optional<CivilDate> want;
  } cases[] = {
      {"12/11/2024", "M/d/yyyy", CivilDate{2024, 12, 11}},
      {"3/9/2024", "M/d/yyyy", CivilDate{2024, 3, 9}},
      {"11.12.2024", "dd.MM.yyyy", CivilDate{2024, 12, 11}},  // the invariant culture would swap it
      {"13.11.2024", "dd.MM.yyyy", CivilDate{2024, 11, 13}},  // and lose this one
      {"11/12/2024", "dd/MM/yyyy", CivilDate{2024, 12, 11}},  // fr-FR, en-GB
      {"2024/12/11", "yyyy/MM/dd", CivilDate{2024, 12, 11}},  // ja-JP
      {"11-12-2024", "d-M-yyyy", CivilDate{2024, 12, 11}},    // nl-NL
      {"2024. 12. 11.", "yyyy. MM. dd.", CivilDate{2024, 12, 11}},  // ko-KR
      {"11. 12. 2024", "d. M. yyyy", CivilDate{2024, 12, 11}},      // cs-CZ
      {"2024.12.11.", "yyyy.MM.dd.", CivilDate{2024, 12, 11}},      // hu-HU
      {"11.12.24", "dd.MM.yy", CivilDate{2024, 12, 11}},
      {"11.12.99", "dd.MM.yy", CivilDate{1999, 12, 11}},
      // A text in another format than the culture's: the invariant reading.
      {"12/13/2024", "dd.MM.yyyy", CivilDate{2024, 12, 13}},
      {"2024-12-11", "dd.MM.yyyy", CivilDate{2024, 12, 11}},
      {"12/11/2024", "", CivilDate{2024, 12, 11}},
      {"12/11/2024 00:00:00", "M/d/yyyy", CivilDate{2024, 12, 11}},
      // A pattern in words cannot read digits; the invariant culture then does.
      {"12/11/2024", "d MMMM yyyy", CivilDate{2024, 12, 11}},
      // No date at all.
      {"", "M/d/yyyy", std::nullopt},
      {"31.02.2024", "dd.MM.yyyy", std::nullopt},
      {"29.02.2024", "dd.MM.yyyy", CivilDate{2024, 2, 29}},
      {"29.02.2023", "dd.MM.yyyy", std::nullopt},
      {"13/13/2024", "M/d/yyyy", std::nullopt},
      {"01d4f5f8e3c45a00", "M/d/yyyy", std::nullopt},  // a FILETIME in hex, as old systems give
      {"12/11", "M/d/yyyy", std::nullopt},
      {"120000/11/2024", "M/d/yyyy", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInstalledOn(c.text, c.pattern), c.want) << c.text << " in " << c.pattern;
}

TEST(HotFixDates, NewestFirstInTheInvariantForm) {
  const std::vector<HotFix> german = {{"KB5043080", "13.09.2024"}, {"KB5044284", "09.10.2024"},
                                      {"KB5046617", "13.11.2024"}, {"KB5048667", "11.12.2024"},
                                      {"KB890830", ""}};
  EXPECT_EQ(newestHotFixes(german, "dd.MM.yyyy", 10, true),
            (std::vector<std::string>{"KB5048667 12/11/2024 00:00:00", "KB5046617 11/13/2024 00:00:00",
                                      "KB5044284 10/09/2024 00:00:00", "KB5043080 09/13/2024 00:00:00", "KB890830 "}));
  EXPECT_EQ(newestHotFixes(german, "dd.MM.yyyy", 2, false),
            (std::vector<std::string>{"KB5048667 12/11/2024", "KB5046617 11/13/2024"}));
  // A text that is no date is kept as it came, after the dated ones; ties keep their order.
  const std::vector<HotFix> mixed = {{"KB1", "unbekannt"}, {"KB2", "1/5/2024"}, {"KB3", "1/5/2024"}};
  EXPECT_EQ(newestHotFixes(mixed, "M/d/yyyy", 10, false),
            (std::vector<std::string>{"KB2 1/5/2024", "KB3 1/5/2024", "KB1 unbekannt"}));
  EXPECT_TRUE(newestHotFixes({}, "M/d/yyyy", 10, true).empty());
}

TEST(HotFixDates, TheDecodersUseThemForBothStages) {
  // Captured-style replies of a German machine: the Windows health and the security probe.
  const std::string fixes =
      R"("hotFixes":[{"id":"KB5046617","installedOn":"13.11.2024"},{"id":"KB5048667","installedOn":"11.12.2024"}],)"
      R"("dateFormat":"dd.MM.yyyy")";
  const WindowsHealthResult health = decodeWindowsHealth({"{" + fixes + "}\r\n", {}});
  ASSERT_TRUE(health.ok) << health.error;
  EXPECT_EQ(health.health.recentUpdates,
            (std::vector<std::string>{"KB5048667 12/11/2024 00:00:00", "KB5046617 11/13/2024 00:00:00"}));
  EXPECT_EQ(decodeSecurityInfo({"{" + fixes + "}\r\n", {}}).latestUpdate, "KB5048667 12/11/2024");
  EXPECT_EQ(decodeSecurityInfo({R"({"hotFixes":[],"dateFormat":"dd.MM.yyyy"})", {}}).latestUpdate, "Unknown");
}

}  // namespace
}  // namespace velto
