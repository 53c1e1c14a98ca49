#pragma once
// The saved reports of this PC: the listing, kept fast by a small index beside the
// reports, reading one report back, and keeping the newest of each kind when a new
// one is saved. Nothing here runs at start-up, and a file that is not a whole report
// of the asked kind (truncated, foreign JSON, another kind, renamed, a link) is
// passed over, never an error of the listing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"
#include "core/saved_report_reader.h"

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

/// Saving a report keeps this many of its kind, the newest, and removes the older
/// ones (files that are no whole report of the kind are left alone).
inline constexpr std::size_t kSavedReportsKept = 100;

/// Whether text can be a report identifier: 1 to 64 characters of A-Z, a-z, 0-9, "-"
/// and "_" (base64url, or the decimal fallback). Anything else, "." and "/" among
/// them, never names a file.
bool isReportId(std::string_view id);

/// The index of the saved reports of `kind` in `folder`: "pc-benchmark-index.jsonl"
/// or "pc-repair-index.jsonl", one line per report file with its size, time and
/// listed figures (or that it is no report), so a listing reads no report that did
/// not change. Rewritten whole (written aside, then renamed over the old one).
std::filesystem::path historyIndexPath(const std::filesystem::path& folder, std::string_view kind);

/// The saved reports of `kind` in `folder`, newest first by createdAt, then by file
/// time, at most `limit`. Reads the index and only the report files it does not
/// know as they are now (new, changed, or all of them when the index is missing or
/// unreadable), then writes the index back when anything changed. A missing or
/// unreadable folder lists nothing.
std::vector<HistoryEntry> listReportHistory(const std::filesystem::path& folder, std::string_view kind,
                                            std::size_t limit = kHistoryLimit);

/// After a report of `kind` was saved in `folder`: brings the index up to date and
/// removes the reports of the kind beyond the newest `kept`. Failures to remove or
/// to write the index leave things as they were; the next listing mends the index.
void recordSavedReport(const std::filesystem::path& folder, std::string_view kind,
                       std::size_t kept = kSavedReportsKept);

/// The saved report of `kind` with identifier `id`, opened for reading in the
/// download's compact form. Errors: "invalid report id" when `id` fails isReportId;
/// "no such report" when the file is missing, a link, unreadable, too large, not a
/// whole report, of another kind or holds another identifier.
Result<std::unique_ptr<SavedReportReader>> openSavedReport(const std::filesystem::path& folder, std::string_view kind,
                                                           std::string_view id);

/// As openSavedReport, the whole compact text at once (the download's form, without
/// its line feed).
Result<std::string> readSavedReport(const std::filesystem::path& folder, std::string_view kind, std::string_view id);

/// JSON text without the white space between tokens, strings kept as they are; nullopt
/// when white space parts two characters of numbers or literals ("1 2", "tr ue"),
/// which valid JSON never holds, so taking white space out never makes invalid text
/// valid.
std::optional<std::string> compactJsonText(std::string_view json);

}  // namespace velto
