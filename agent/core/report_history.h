#pragma once
// The saved reports of this PC: listing the report folder and reading one report back.
// Pure over a folder and read on demand only: nothing here runs at start-up, and a
// file that is not a whole report of the asked kind (truncated, foreign JSON, another
// kind, renamed) is passed over, never an error of the listing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"

namespace velto {

/// One saved report as the history lists it.
struct HistoryEntry {
  std::string id;
  std::string kind;  // "scan" or "benchmark"
  std::string createdAt;
  std::int64_t percent = 0;  // overall percent
  std::string grade;         // overall grade
  std::filesystem::file_time_type modified{};  // the file's time; orders equal createdAt, not written
};

/// {"id","kind","createdAt","percent","grade"}.
void writeJson(JsonWriter& w, const HistoryEntry& e);

/// At most this many reports are listed.
inline constexpr std::size_t kHistoryLimit = 50;

/// Saved report files above this size are not read (a report is some tens of kB).
inline constexpr std::uintmax_t kMaxSavedReportBytes = 16u << 20;

/// Whether text can be a report identifier: 1 to 64 characters of A-Z, a-z, 0-9, "-"
/// and "_" (base64url, or the decimal fallback). Anything else, "." and "/" among
/// them, never names a file.
bool isReportId(std::string_view id);

/// The saved reports of `kind` in `folder`, newest first by createdAt, then by file
/// time, at most `limit`. A missing or unreadable folder lists nothing.
std::vector<HistoryEntry> listReportHistory(const std::filesystem::path& folder, std::string_view kind,
                                            std::size_t limit = kHistoryLimit);

/// The saved report of `kind` with identifier `id`, as compact JSON (the download's
/// form, without its line feed). Errors: "invalid report id" when `id` fails
/// isReportId; "no such report" when the file is missing, unreadable, too large, not
/// a whole report, of another kind or holds another identifier.
Result<std::string> readSavedReport(const std::filesystem::path& folder, std::string_view kind, std::string_view id);

/// JSON text without the white space between tokens, strings kept as they are; nullopt
/// when white space parts two characters of numbers or literals ("1 2", "tr ue"),
/// which valid JSON never holds, so taking white space out never makes invalid text
/// valid.
std::optional<std::string> compactJsonText(std::string_view json);

}  // namespace velto
