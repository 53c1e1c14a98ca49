#pragma once
// The installed hot fixes (Win32_QuickFixEngineering) and the dates they were
// installed on. InstalledOn is a text in the machine's own short date format on many
// systems ("11.12.2024" in German), not always the invariant M/d/yyyy: Get-HotFix
// parses it with the invariant culture, which swaps day and month up to the 12th and
// loses the date after it. The probes therefore send the raw text and the culture's
// short date pattern, and the date is read here: in that pattern first, then as the
// invariant culture reads dates.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_decode.h"

namespace velto {

/// One hot fix as the probe prints it.
struct HotFix {
  std::string id;           // HotFixID: "KB5048685"
  std::string installedOn;  // the raw InstalledOn text, possibly empty
};
void decodeFields(FieldReader& r, HotFix& h);

/// A calendar day.
struct CivilDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

/// The day `text` names, read in the .NET short date pattern `pattern` ("dd.MM.yyyy",
/// "d/M/yyyy", "yyyy/MM/dd", ...) and, failing that, as the invariant culture reads
/// it (month before day, or year-month-day when it starts with four digits). Only
/// numeric dates are read; a two-digit year means 1950..2049; a day that the month
/// does not have is no date.
std::optional<CivilDate> parseInstalledOn(std::string_view text, std::string_view pattern);

/// The hot fixes newest first (those without a readable date last, in the order
/// given), at most `count`, each "<id> <date>": the date as MM/dd/yyyy 00:00:00 when
/// `withTime` (as string interpolation writes a DateTime in the invariant culture),
/// else as M/d/yyyy; the raw text when it could not be read.
std::vector<std::string> newestHotFixes(const std::vector<HotFix>& fixes, std::string_view pattern,
                                        std::size_t count, bool withTime);

}  // namespace velto
